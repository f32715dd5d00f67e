"""Writes the preset models of the resource folder: one chain description file (.zdf) per model and the
meshes its surfaces name.

The kinematics come from the makers' published Denavit-Hartenberg tables; the geometry is our own, built
here from lathed and extruded profiles. The output is byte-for-byte deterministic, so a test can check
that the committed files are current. Run from the repository root after building the package:

    .venv/bin/python resources/generate.py            # rewrites the resource folder
    .venv/bin/python resources/generate.py --out DIR  # writes the same tree under DIR
"""
import argparse
import os
import shutil
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
try:
    from halvorn import constants
except ImportError:  # run from a checkout whose package is not on the path
    sys.path.insert(0, os.path.join(HERE, os.pardir, "python"))
    from halvorn import constants
from draxen.api import dynamics_pb2
from google.protobuf import json_format

# The top-level folders this script owns; each is rebuilt from scratch so renamed meshes leave no stale file.
OWNED_FOLDERS = ("ur_description", "franka_description", "robotiq_description", "realsense_description",
                 "desk_description", "fiducial_description")

# Decimal places kept in poses (m, rad) and mesh coordinates: trigonometry may differ in the last bit
# between machines, and rounding keeps the written bytes the same everywhere.
POSE_DECIMALS = 12
MESH_DECIMALS = 7


# ---------------------------------------------------------------------------------------------- transforms

def rot_x(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[1, 0, 0, 0], [0, c, -s, 0], [0, s, c, 0], [0, 0, 0, 1]], dtype=float)


def rot_y(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, 0, s, 0], [0, 1, 0, 0], [-s, 0, c, 0], [0, 0, 0, 1]], dtype=float)


def rot_z(a):
    c, s = np.cos(a), np.sin(a)
    return np.array([[c, -s, 0, 0], [s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], dtype=float)


def trans(x=0.0, y=0.0, z=0.0):
    t = np.eye(4)
    t[:3, 3] = (x, y, z)
    return t


def frame(rotation, position=(0.0, 0.0, 0.0)):
    t = np.eye(4)
    t[:3, :3] = rotation
    t[:3, 3] = position
    return t


def dh_standard(a, d, alpha, theta):
    """Standard (distal) Denavit-Hartenberg step: Rz(theta) Tz(d) Tx(a) Rx(alpha)."""
    return rot_z(theta) @ trans(z=d) @ trans(x=a) @ rot_x(alpha)


def dh_modified(a, d, alpha, theta):
    """Modified (Craig, proximal) Denavit-Hartenberg step: Rx(alpha) Tx(a) Rz(theta) Tz(d)."""
    return rot_x(alpha) @ trans(x=a) @ rot_z(theta) @ trans(z=d)


def rotation_vector(rotation):
    """Unit axis times angle (0 to pi) of a rotation matrix."""
    r = np.asarray(rotation, dtype=float)
    cos_angle = np.clip((np.trace(r) - 1.0) / 2.0, -1.0, 1.0)
    angle = np.arccos(cos_angle)
    if angle < 1e-12:
        return np.zeros(3)
    if np.pi - angle < 1e-6:
        # Near a half turn the skew part vanishes; the axis is the dominant column of (R + I) / 2.
        b = (r + np.eye(3)) / 2.0
        k = int(np.argmax(np.diag(b)))
        axis = b[:, k] / np.sqrt(b[k, k])
        # That column fixes the axis up to its sign; the skew part, however small, still holds it.
        skew = np.array([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]])
        if np.dot(axis, skew) < 0:
            axis = -axis
        return axis / np.linalg.norm(axis) * angle
    axis = np.array([r[2, 1] - r[1, 2], r[0, 2] - r[2, 0], r[1, 0] - r[0, 1]]) / (2.0 * np.sin(angle))
    return axis / np.linalg.norm(axis) * angle


def clean(x, decimals=POSE_DECIMALS):
    """A rounded float without a negative zero."""
    return round(float(x), decimals) + 0.0


def vector3(v):
    """The JSON form of a Vector3; zero components are left out, as the mapping writes them."""
    return dict((k, clean(c)) for k, c in zip("xyz", v) if clean(c) != 0.0)


def pose3(t):
    return dict([("position", vector3(t[:3, 3])), ("orientation", vector3(rotation_vector(t[:3, :3])))])


# -------------------------------------------------------------------------------------------------- meshes

class Mesh:
    """Triangles with one normal per vertex (shared vertices are duplicated where an edge is sharp)."""

    def __init__(self, vertices, normals, faces):
        self.vertices = np.asarray(vertices, dtype=float).reshape(-1, 3)
        self.normals = np.asarray(normals, dtype=float).reshape(-1, 3)
        self.faces = np.asarray(faces, dtype=np.int64).reshape(-1, 3)

    def transformed(self, t):
        r = t[:3, :3]
        return Mesh(self.vertices @ r.T + t[:3, 3], self.normals @ r.T, self.faces)

    @staticmethod
    def merge(meshes):
        offsets = np.cumsum([0] + [len(m.vertices) for m in meshes])
        return Mesh(np.concatenate([m.vertices for m in meshes]), np.concatenate([m.normals for m in meshes]),
                    np.concatenate([m.faces + o for m, o in zip(meshes, offsets)]))


def _unit(v):
    n = np.linalg.norm(v, axis=-1, keepdims=True)
    return v / np.where(n == 0, 1, n)


def _end_normals(normals, closed, smooth_deg=40.0):
    """Normals at the start and end of each polyline segment: averaged across gentle bends, kept apart at
    sharp ones."""
    count = len(normals)
    start, end = normals.copy(), normals.copy()
    limit = np.cos(np.radians(smooth_deg))
    for i in range(count):
        j = i + 1
        if j == count:
            if not closed:
                break
            j = 0
        if np.dot(normals[i], normals[j]) > limit:
            mean = _unit(normals[i] + normals[j])
            end[i], start[j] = mean, mean
    return start, end


def lathe(profile, segments=40):
    """Surface of revolution about z of a profile of (radius, z) points, from the axis round to the axis;
    walked with the solid on the left, as from the bottom centre out, up the side and back in on top."""
    p = np.asarray(profile, dtype=float)
    keep = np.r_[True, np.linalg.norm(np.diff(p, axis=0), axis=1) > 1e-12]
    p = p[keep]
    d = np.diff(p, axis=0)
    seg_normals = _unit(np.stack([d[:, 1], -d[:, 0]], axis=1))
    n_start, n_end = _end_normals(seg_normals, closed=False)
    phi = 2 * np.pi * np.arange(segments) / segments
    cos, sin = np.cos(phi), np.sin(phi)

    def ring(point, normal):
        v = np.stack([point[0] * cos, point[0] * sin, np.full(segments, point[1])], axis=1)
        n = np.stack([normal[0] * cos, normal[0] * sin, np.full(segments, normal[1])], axis=1)
        return v, n

    vertices, normals, faces = [], [], []
    count = 0
    for k in range(len(d)):
        v0, m0 = ring(p[k], n_start[k])
        v1, m1 = ring(p[k + 1], n_end[k])
        vertices += [v0, v1]
        normals += [m0, m1]
        for j in range(segments):
            a, b = count + j, count + (j + 1) % segments
            c, e = count + segments + (j + 1) % segments, count + segments + j
            if p[k][0] > 1e-12:
                faces.append((a, b, c))
            if p[k + 1][0] > 1e-12:
                faces.append((a, c, e))
        count += 2 * segments
    return Mesh(np.concatenate(vertices), np.concatenate(normals), faces)


def arc(center, radius, a0_deg, a1_deg, steps):
    a = np.radians(np.linspace(a0_deg, a1_deg, steps + 1))
    return [(center[0] + radius * np.cos(t), center[1] + radius * np.sin(t)) for t in a]


def drum_profile(radius, z0, z1, fillet=0.0, steps=3):
    """A closed cylinder from z0 to z1 with rounded rims."""
    f = min(fillet, radius * 0.5, (z1 - z0) * 0.5)
    if f <= 0:
        return [(0, z0), (radius, z0), (radius, z1), (0, z1)]
    return ([(0, z0)] + arc((radius - f, z0 + f), f, -90, 0, steps)
            + arc((radius - f, z1 - f), f, 0, 90, steps) + [(0, z1)])


def drum(radius, z0, z1, fillet=0.0, segments=40):
    return lathe(drum_profile(radius, z0, z1, fillet), segments)


def ring(inner, outer, z0, z1, segments=40):
    """A flat ring (a short tube) from z0 to z1."""
    return lathe([(inner, z0), (outer, z0), (outer, z1), (inner, z1), (inner, z0)], segments)


def prism(outline, z0, z1):
    """A straight extrusion along z of a convex outline in the x-y plane, given counterclockwise."""
    p = np.asarray(outline, dtype=float)
    count = len(p)
    d = np.roll(p, -1, axis=0) - p
    edge_normals = _unit(np.stack([d[:, 1], -d[:, 0]], axis=1))
    n_start, n_end = _end_normals(edge_normals, closed=True)
    vertices, normals, faces = [], [], []
    for i in range(count):
        a, b = p[i], p[(i + 1) % count]
        base = len(vertices)
        vertices += [(a[0], a[1], z0), (b[0], b[1], z0), (b[0], b[1], z1), (a[0], a[1], z1)]
        normals += [(n_start[i][0], n_start[i][1], 0), (n_end[i][0], n_end[i][1], 0),
                    (n_end[i][0], n_end[i][1], 0), (n_start[i][0], n_start[i][1], 0)]
        faces += [(base, base + 1, base + 2), (base, base + 2, base + 3)]
    centre = p.mean(axis=0)
    for z, up in ((z1, True), (z0, False)):
        base = len(vertices)
        vertices.append((centre[0], centre[1], z))
        vertices += [(x, y, z) for x, y in p]
        normals += [(0, 0, 1 if up else -1)] * (count + 1)
        for i in range(count):
            a, b = base + 1 + i, base + 1 + (i + 1) % count
            faces.append((base, a, b) if up else (base, b, a))
    return Mesh(vertices, normals, faces)


def rounded_prism(outline, z0, z1, fillet, steps=3):
    """prism() of a smooth convex outline whose top and bottom rims are rounded by fillet."""
    p = np.asarray(outline, dtype=float)
    f = min(fillet, (z1 - z0) / 2)
    if f <= 0:
        return prism(outline, z0, z1)
    count = len(p)
    d = np.roll(p, -1, axis=0) - p
    edge_normals = _unit(np.stack([d[:, 1], -d[:, 0]], axis=1))
    vertex_normals = _unit(edge_normals + np.roll(edge_normals, 1, axis=0))
    angles = np.radians(np.r_[np.linspace(-90, 0, steps + 1), np.linspace(0, 90, steps + 1)])
    heights = np.r_[np.full(steps + 1, z0 + f), np.full(steps + 1, z1 - f)] + f * np.sin(angles)
    rings_v, rings_n = [], []
    for a, z in zip(angles, heights):
        xy = p - f * (1 - np.cos(a)) * vertex_normals
        rings_v.append(np.c_[xy, np.full(count, z)])
        rings_n.append(np.c_[vertex_normals * np.cos(a), np.full(count, np.sin(a))])
    vertices, normals = list(rings_v), list(rings_n)
    faces = []
    for k in range(len(angles) - 1):
        for i in range(count):
            a, b = k * count + i, k * count + (i + 1) % count
            faces += [(a, b, b + count), (a, b + count, a + count)]
    for ring, up in ((len(angles) - 1, True), (0, False)):
        base = len(angles) * count + (0 if up else 1)
        centre = rings_v[ring].mean(axis=0)
        vertices.append(centre[None, :])
        normals.append(np.array([[0, 0, 1 if up else -1]]))
        for i in range(count):
            a, b = ring * count + i, ring * count + (i + 1) % count
            faces.append((base, a, b) if up else (base, b, a))
    return Mesh(np.concatenate(vertices), np.concatenate(normals), faces)


def rounded_rect(size_x, size_y, radius, steps=6, center=(0.0, 0.0)):
    r = min(radius, size_x / 2, size_y / 2)
    hx, hy = size_x / 2 - r, size_y / 2 - r
    cx, cy = center
    pts = []
    for (sx, sy, a0) in ((1, -1, -90), (1, 1, 0), (-1, 1, 90), (-1, -1, 180)):
        pts += arc((cx + sx * hx, cy + sy * hy), r, a0, a0 + 90, steps) if r > 0 else [(cx + sx * hx, cy + sy * hy)]
    out = [pts[0]]
    for q in pts[1:]:
        if np.hypot(q[0] - out[-1][0], q[1] - out[-1][1]) > 1e-12:
            out.append(q)
    if np.hypot(out[0][0] - out[-1][0], out[0][1] - out[-1][1]) < 1e-12:
        out.pop()
    return out


def stadium(p, q, radius, steps=12):
    """Outline of the two discs of a radius around p and q and the band between them."""
    p, q = np.asarray(p, dtype=float), np.asarray(q, dtype=float)
    heading = np.degrees(np.arctan2(*(q - p)[::-1])) if np.linalg.norm(q - p) > 0 else 0.0
    return (arc(q, radius, heading - 90, heading + 90, steps)[:-1]
            + arc(p, radius, heading + 90, heading + 270, steps)[:-1])


def box(size, center=(0.0, 0.0, 0.0), radius=0.0, fillet=0.0):
    """A box, its vertical edges rounded by radius and, when radius is given, its rims by fillet."""
    sx, sy, sz = size
    z0, z1 = center[2] - sz / 2, center[2] + sz / 2
    if radius > 0:
        return rounded_prism(rounded_rect(sx, sy, radius, center=center[:2]), z0, z1, fillet)
    return prism([(center[0] + x * sx / 2, center[1] + y * sy / 2) for x, y in ((-1, -1), (1, -1), (1, 1), (-1, 1))],
                 z0, z1)


# Turns a mesh built along z to run along x.
ALONG_X = rot_y(np.pi / 2)


def plate_xz(outline_xz, y0, y1, fillet=0.0):
    """An outline in the x-z plane extruded over y0..y1, its rims rounded by fillet."""
    return rounded_prism(outline_xz, -y1, -y0, fillet).transformed(rot_x(np.pi / 2))


def write_ply(path, mesh):
    vertices = np.round(mesh.vertices, MESH_DECIMALS) + 0.0
    normals = np.round(_unit(mesh.normals), 6) + 0.0
    data = np.concatenate([vertices, normals], axis=1).astype("<f4")
    faces = np.zeros(len(mesh.faces), dtype=[("n", "u1"), ("i", "<i4", 3)])
    faces["n"] = 3
    faces["i"] = mesh.faces
    header = ("ply\nformat binary_little_endian 1.0\ncomment halvorn preset model\n"
              f"element vertex {len(data)}\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\n"
              f"element face {len(faces)}\nproperty list uchar int vertex_indices\nend_header\n")
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + data.tobytes() + faces.tobytes())


# --------------------------------------------------------------------------------------------------- chains

def material(name, rgb, metallic=0.1, roughness=0.5, coat_strength=0.0, coat_roughness=0.1):
    return dict([
        ("name", name),
        ("baseRgb", dict(zip(("red", "green", "blue"), map(float, rgb)))),
        ("metallicCoefficient", float(metallic)), ("roughnessCoefficient", float(roughness)),
        ("coatStrength", float(coat_strength)), ("coatRoughness", float(coat_roughness)),
        ("coatRgb", dict([("red", 1.0), ("green", 1.0), ("blue", 1.0)])),
        ("baseIor", 1.5), ("coatIor", 2.0)])


class Chain:
    """A chain message under construction. Geometry is given in the model's frame at zero joint positions
    and stored per link and material in the link's own frame."""

    def __init__(self, rel_zdf, mesh_folder, materials):
        self.rel_zdf = rel_zdf
        self.mesh_folder = mesh_folder
        self.materials = materials
        self.links = dict()   # name -> world pose at zero positions
        self.parts = dict()   # name -> {material: [meshes in the link frame]}
        self.obstacles = dict()
        self.joints = []

    def base(self, name):
        self.links[name] = np.eye(4)
        self.parts[name] = dict()
        self.obstacles[name] = []
        return name

    def link(self, name, parent, joint, pose, dof="FIXED_0DOF", axis=(0.0, 0.0, 1.0)):
        """Hangs a new link under parent; pose places the joint frame in the parent's frame and the joint
        moves about (rotary) or along (linear) axis of that frame."""
        self.links[name] = self.links[parent] @ pose
        self.parts[name] = dict()
        self.obstacles[name] = []
        entry = dict([("name", joint), ("parent", parent), ("child", name), ("pose", pose3(pose))])
        if dof != "FIXED_0DOF":
            entry["dof"] = dof
            entry["axis"] = vector3(axis)
        self.joints.append(entry)
        return name

    def add(self, link, material_name, *meshes_in_model_frame):
        to_link = np.linalg.inv(self.links[link])
        parts = self.parts[link].setdefault(material_name, [])
        parts += [m.transformed(to_link) for m in meshes_in_model_frame]

    def add_box_obstacle(self, link, size, center):
        to_link = np.linalg.inv(self.links[link])
        self.obstacles[link].append(dict([
            ("pose", pose3(to_link @ trans(*center))),
            ("primitive", dict([("box", dict([("size", vector3(size))]))]))]))

    def message(self, mesh_names):
        bodies = []
        for name in self.links:
            surfaces = [dict([("mesh", dict([("filename", constants.RESOURCE_PREFIX + mesh_names[name, m])])),
                                     ("material", m)]) for m in self.parts[name]]
            bodies.append(dict([("name", name), ("surfaces", surfaces), ("obstacles", self.obstacles[name])]))
        return dict([("materials", [self.materials[k] for k in sorted(self.materials)]),
                            ("bodies", bodies), ("joints", self.joints)])

    def write(self, out_dir):
        mesh_names, stats = {}, []
        os.makedirs(os.path.join(out_dir, self.mesh_folder), exist_ok=True)
        for name, by_material in self.parts.items():
            for m, meshes in by_material.items():
                rel = f"{self.mesh_folder}/{name}_{m}.ply"
                mesh = Mesh.merge(meshes)
                write_ply(os.path.join(out_dir, rel), mesh)
                mesh_names[name, m] = rel
                stats.append(len(mesh.faces))
        path = os.path.join(out_dir, self.rel_zdf)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(chain_text(self.message(mesh_names)))
        return stats


def _without_empty_messages(value):
    """A message given as {} counts as set and is written so; leave such members out instead."""
    if isinstance(value, dict):
        items = ((k, _without_empty_messages(v)) for k, v in value.items())
        return {k: v for k, v in items if v != {}}
    if isinstance(value, list):
        return [_without_empty_messages(v) for v in value]
    return value


def chain_text(message):
    """The text of a chain description file: the chain message in the JSON form that chains save."""
    return json_format.MessageToJson(json_format.ParseDict(_without_empty_messages(message), dynamics_pb2.Chain()))


# -------------------------------------------------------------------------------------------------- UR arms

UR_MATERIALS = {
    "aluminium": material("aluminium", (0.82, 0.84, 0.86), metallic=0.15, roughness=0.3, coat_strength=0.1),
    "blue": material("blue", (0.33, 0.60, 0.86), metallic=0.05, roughness=0.35, coat_strength=0.6),
    "black": material("black", (0.08, 0.08, 0.09), metallic=0.1, roughness=0.6),
}

# Published standard DH parameters (m, rad): d1, a2, a3, d4, d5, d6; alpha = (pi/2, 0, 0, pi/2, -pi/2, 0).
# Then our own housing sizes (m): base, shoulder, elbow and wrist radii, upper arm and forearm tube radii.
UR_ALPHA = (np.pi / 2, 0.0, 0.0, np.pi / 2, -np.pi / 2, 0.0)
UR_MODELS = {
    "ur3e": dict(d=(0.15185, 0, 0, 0.13105, 0.08535, 0.0921), a=(0, -0.24355, -0.2132, 0, 0, 0),
                 r_base=0.064, r_shoulder=0.046, r_elbow=0.040, r_wrist=0.032, r_upper=0.033, r_fore=0.027),
    "ur5e": dict(d=(0.1625, 0, 0, 0.1333, 0.0997, 0.0996), a=(0, -0.425, -0.3922, 0, 0, 0),
                 r_base=0.075, r_shoulder=0.063, r_elbow=0.051, r_wrist=0.045, r_upper=0.046, r_fore=0.037),
    "ur10e": dict(d=(0.1807, 0, 0, 0.17415, 0.11985, 0.11655), a=(0, -0.6127, -0.57155, 0, 0, 0),
                  r_base=0.095, r_shoulder=0.076, r_elbow=0.063, r_wrist=0.051, r_upper=0.056, r_fore=0.045),
}
UR_LINKS = ("base_link", "shoulder_link", "upper_arm_link", "forearm_link", "wrist_1_link", "wrist_2_link",
            "wrist_3_link")
UR_JOINTS = ("shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint",
             "wrist_3_joint")


def dh_standard_joint_poses(a, d, alpha):
    """Joint base poses of a standard DH table, each followed by a rotation about its z axis, and the fixed
    pose of the last DH frame after the last joint. Rz(theta) and Tz(d) commute, so row i splits into
    Tz(d_i) before the motion and Tx(a_i) Rx(alpha_i) after it, which goes into the next base pose."""
    poses, tail = [], np.eye(4)
    for ai, di, alphai in zip(a, d, alpha):
        poses.append(tail @ dh_standard(0.0, di, 0.0, 0.0))
        tail = dh_standard(ai, 0.0, alphai, 0.0)
    return poses, tail


def build_ur(model):
    p = UR_MODELS[model]
    d1, _, _, d4, d5, d6 = p["d"]
    a2, a3 = p["a"][1], p["a"][2]
    chain = Chain(f"ur_description/{model}/{model}.zdf", f"ur_description/{model}/meshes", UR_MATERIALS)
    poses, flange = dh_standard_joint_poses(p["a"], p["d"], UR_ALPHA)
    parent = chain.base(UR_LINKS[0])
    for link, joint, pose in zip(UR_LINKS[1:], UR_JOINTS, poses):
        parent = chain.link(link, parent, joint, pose, "ROTARY_1DOF")
    chain.link("ee_link", parent, "ee_fixed_joint", flange)

    # Housings drawn at zero positions (arm stretched along -x, tool flange facing -y). Each drum's blue
    # lid faces +y; black rings mark where two links meet.
    rb, rs, re, rw = p["r_base"], p["r_shoulder"], p["r_elbow"], p["r_wrist"]
    ru, rf = p["r_upper"], p["r_fore"]
    y_upper = -(rs + ru + 0.012)             # plane of the upper arm tube
    y_fore = y_upper + ru + rf + 0.014       # plane of the forearm tube, clear of the upper arm when folded
    x_elbow, x_wrist = a2, a2 + a3
    z_wrist2 = d1 - d5
    y_flange = -(d4 + d6)
    base_top = d1 - rs - 0.014
    lid, band = 0.006, 0.006

    def along_y(mesh, x=0.0, z=0.0):
        """A mesh built along z turned to run along -y (its z0 end lands at y = -z0)."""
        return mesh.transformed(trans(x, 0, z) @ rot_x(np.pi / 2))

    def drum_y(radius, y0, y1, x=0.0, z=0.0, fillet=0.18):
        return along_y(drum(radius, -y1, -y0, radius * fillet), x, z)

    def ring_y(radius, y0, y1, x=0.0, z=0.0):
        return along_y(ring(radius * 0.78, radius * 1.01, -y1, -y0), x, z)

    def lid_y(radius, y0, x=0.0, z=0.0):
        return drum_y(radius * 0.84, y0 - 0.001, y0 + lid, x, z, fillet=0.1)

    j2_y0, j2_y1 = y_upper - ru - 0.004, rs + 0.002         # shoulder drum, over the top of the column
    j3_y0, j3_y1 = y_upper - ru - 0.004, y_fore + rf + 0.003  # elbow drum
    j4_y0, j4_y1 = -(d4 - rw) + 0.002, y_fore + rf + 0.003    # wrist 1 drum
    chain.add("base_link", "aluminium", drum(rb, 0.0, 0.012, 0.003), drum(rs * 1.02, 0.012, base_top - band, rs * 0.1))
    chain.add("base_link", "black", ring(rs * 0.8, rs * 1.03, base_top - band, base_top))

    chain.add("shoulder_link", "aluminium", drum(rs, base_top, d1, 0.0), drum_y(rs, j2_y0, j2_y1, z=d1))
    chain.add("shoulder_link", "blue", lid_y(rs, j2_y1, z=d1))

    chain.add("upper_arm_link", "aluminium",
              drum(ru, 0.0, -a2, ru * 0.1).transformed(trans(0, y_upper, d1) @ rot_y(-np.pi / 2)),
              drum_y(re, j3_y0, j3_y1, x=x_elbow, z=d1))
    chain.add("upper_arm_link", "black", ring_y(rs, j2_y0 - band, j2_y0, z=d1))
    chain.add("upper_arm_link", "blue", lid_y(re, j3_y1, x=x_elbow, z=d1))

    chain.add("forearm_link", "aluminium",
              drum(rf, 0.0, -a3, rf * 0.1).transformed(trans(x_elbow, y_fore, d1) @ rot_y(-np.pi / 2)),
              drum_y(rw, j4_y0, j4_y1, x=x_wrist, z=d1))
    chain.add("forearm_link", "black", ring_y(re, j3_y0 - band, j3_y0, x=x_elbow, z=d1))
    chain.add("forearm_link", "blue", lid_y(rw, j4_y1, x=x_wrist, z=d1))

    chain.add("wrist_1_link", "aluminium",
              drum(rw, z_wrist2 + rw * 0.7, d1 + rw, rw * 0.18).transformed(trans(x_wrist, -d4, 0)))
    chain.add("wrist_1_link", "black", ring_y(rw, j4_y0 - band, j4_y0, x=x_wrist, z=d1))
    chain.add("wrist_1_link", "blue",
              drum(rw * 0.84, d1 + rw - 0.001, d1 + rw + lid, rw * 0.1).transformed(trans(x_wrist, -d4, 0)))

    chain.add("wrist_2_link", "aluminium", drum_y(rw, y_flange + 2 * band, -(d4 - rw), x=x_wrist, z=z_wrist2))
    chain.add("wrist_2_link", "blue", lid_y(rw, -(d4 - rw), x=x_wrist, z=z_wrist2))

    chain.add("wrist_3_link", "black", ring_y(rw * 0.98, y_flange + band, y_flange + 2 * band, x=x_wrist, z=z_wrist2))
    chain.add("wrist_3_link", "aluminium",
              drum_y(rw * 0.7, y_flange, y_flange + band + 0.001, x=x_wrist, z=z_wrist2, fillet=0.1),
              drum_y(rw * 0.77, y_flange + band, y_flange + 2 * band, x=x_wrist, z=z_wrist2, fillet=0.0))
    return chain


# ------------------------------------------------------------------------------------------- Franka Panda

PANDA_MATERIALS = {
    "white": material("white", (0.93, 0.93, 0.92), metallic=0.0, roughness=0.3, coat_strength=0.4),
    "black": material("black", (0.10, 0.10, 0.11), metallic=0.1, roughness=0.5),
}

# Published modified DH parameters (a, d, alpha) of joints 1 to 7, and the flange 0.107 m along z7.
PANDA_DH = ((0.0, 0.333, 0.0), (0.0, 0.0, -np.pi / 2), (0.0, 0.316, np.pi / 2), (0.0825, 0.0, np.pi / 2),
            (-0.0825, 0.384, -np.pi / 2), (0.0, 0.0, np.pi / 2), (0.088, 0.0, np.pi / 2))
PANDA_FLANGE_M = 0.107


def build_panda():
    chain = Chain("franka_description/panda/panda.zdf", "franka_description/panda/meshes", PANDA_MATERIALS)
    parent = chain.base("panda_link0")
    for i, (a, d, alpha) in enumerate(PANDA_DH, start=1):
        # Rz(theta) and Tz(d) commute, so each whole row but the rotation is the joint's base pose.
        parent = chain.link(f"panda_link{i}", parent, f"panda_joint{i}", dh_modified(a, d, alpha, 0.0), "ROTARY_1DOF")
    chain.link("panda_link8", parent, "panda_joint8", trans(z=PANDA_FLANGE_M))

    # Shapes at zero positions: joints 1, 3 and 5 vertical at x = 0, joints 2, 4 and 6 along y, joint 4 at
    # x = 0.0825, joint 7 vertical at x = 0.088 with the flange facing down. Each link's round end sits
    # inside the drum of the joint that turns it.
    z2, z4, z6 = 0.333, 0.649, 1.033
    x4, x7 = 0.0825, 0.088
    z_flange = z6 - PANDA_FLANGE_M
    fil = 0.02

    def drum_y(radius, half_width, x, z):
        return drum(radius, -half_width, half_width, radius * 0.3).transformed(trans(x, 0, z) @ rot_x(np.pi / 2))

    def plate(p, q, radius):
        return plate_xz(stadium(p, q, radius), -radius, radius, fil)

    chain.add("panda_link0", "white",
              box((0.26, 0.2, 0.035), center=(-0.045, 0, 0.0175), radius=0.05, fillet=0.01),
              box((0.12, 0.13, 0.1), center=(-0.1, 0, 0.05), radius=0.04, fillet=0.02),
              drum(0.07, 0.0, 0.136, 0.01))
    chain.add("panda_link0", "black", ring(0.05, 0.066, 0.136, 0.142))
    chain.add("panda_link1", "white", drum(0.064, 0.142, z2, 0.0), drum_y(0.066, 0.068, 0, z2))
    chain.add("panda_link2", "white", plate((0, z2), (0, 0.47), 0.058))
    chain.add("panda_link3", "black", ring(0.045, 0.06, 0.495, 0.502))
    chain.add("panda_link3", "white", drum(0.058, 0.502, z4 - 0.03, 0.0), plate((0, z4 - 0.03), (x4, z4), 0.056),
              drum_y(0.06, 0.062, x4, z4))
    chain.add("panda_link4", "white", plate((x4, z4), (0, z4 + 0.1), 0.054))
    chain.add("panda_link5", "black", ring(0.04, 0.056, z4 + 0.12, z4 + 0.127))
    chain.add("panda_link5", "white", drum(0.055, z4 + 0.127, z6 - 0.03, 0.0), drum_y(0.058, 0.062, 0, z6))
    chain.add("panda_link6", "white", plate((0, z6), (x7, z6), 0.05),
              drum(0.047, z6 - 0.07, z6 + 0.045, 0.012).transformed(trans(x7, 0, 0)))
    chain.add("panda_link7", "black", ring(0.035, 0.046, z6 - 0.077, z6 - 0.07).transformed(trans(x7, 0, 0)),
              drum(0.0315, z_flange, z_flange + 0.008, 0.002).transformed(trans(x7, 0, 0)))
    chain.add("panda_link7", "white", drum(0.045, z_flange + 0.008, z6 - 0.077, 0.01).transformed(trans(x7, 0, 0)))
    return chain


# ----------------------------------------------------------------------------------------------- Franka hand

HAND_MATERIALS = {
    "white": PANDA_MATERIALS["white"],
    "black": PANDA_MATERIALS["black"],
    "rubber": material("rubber", (0.3, 0.3, 0.32), metallic=0.0, roughness=0.9),
}
HAND_FINGER_Z_M = 0.0584


def build_franka_hand():
    chain = Chain("franka_description/hand/hand.zdf", "franka_description/hand/meshes", HAND_MATERIALS)
    chain.base("panda_hand")
    # Each finger slides away from the other; closed, their pads touch on the hand's x-z plane.
    for side, sign in (("left", 1.0), ("right", -1.0)):
        link = chain.link(f"panda_{side}finger", "panda_hand", f"panda_finger_joint{1 if sign > 0 else 2}",
                          trans(z=HAND_FINGER_Z_M), "LINEAR_1DOF", (0.0, sign, 0.0))
        z0 = HAND_FINGER_Z_M
        chain.add(link, "black", box((0.022, 0.018, 0.02), center=(0, sign * 0.011, z0 + 0.008), radius=0.003),
                  box((0.018, 0.008, 0.036), center=(0, sign * 0.006, z0 + 0.034), radius=0.003))
        chain.add(link, "rubber", box((0.017, 0.002, 0.03), center=(0, sign * 0.001, z0 + 0.036), radius=0.002))
    chain.add("panda_hand", "black", drum(0.0315, 0.0, 0.006, 0.001))
    chain.add("panda_hand", "white",
              box((0.056, 0.2, 0.046), center=(0, 0, 0.006 + 0.023), radius=0.028, fillet=0.012),
              box((0.05, 0.08, 0.007), center=(0, 0, HAND_FINGER_Z_M - 0.0035), radius=0.01, fillet=0.002))
    return chain


# ------------------------------------------------------------------------------------------- Robotiq 2F-85

ROBOTIQ_MATERIALS = {
    "black": material("black", (0.07, 0.07, 0.08), metallic=0.15, roughness=0.45, coat_strength=0.2),
    "grey": material("grey", (0.35, 0.36, 0.38), metallic=0.3, roughness=0.4),
    "rubber": material("rubber", (0.55, 0.55, 0.55), metallic=0.0, roughness=0.9),
}
# The linkage angle q = 0.85 - 7.75 * opening turns both knuckles of a finger by q and its tip back by -q:
# a parallelogram, so the finger pads stay parallel. These lengths (m) make the gap between the pads equal
# the opening at 0.01 m and 0.096 m (within 0.3 mm in between: the knuckles swing on arcs).
ROBOTIQ_OFFSET_RAD = 0.85
ROBOTIQ_RATIO_RAD_PER_M = -7.75
ROBOTIQ_OUTER_PIVOT = (0.040, 0.056)   # (x, z) of the outer knuckle pivot, left finger
ROBOTIQ_INNER_PIVOT = (0.033, 0.070)   # (x, z) of the inner knuckle pivot
ROBOTIQ_KNUCKLE_M = 0.0657             # length of both knuckles
ROBOTIQ_KNUCKLE_ZERO_RAD = 0.4393      # knuckle direction at q = 0, from z towards x
ROBOTIQ_PAD_INSET_M = 0.0065           # pad face inward of the inner knuckle's far pivot


def build_robotiq():
    chain = Chain("robotiq_description/robotiq_2f_85/robotiq_2f_85.zdf", "robotiq_description/robotiq_2f_85/meshes",
                  ROBOTIQ_MATERIALS)
    base = chain.base("robotiq_85_base_link")
    (x1, z1), (x2, z2) = ROBOTIQ_OUTER_PIVOT, ROBOTIQ_INNER_PIVOT
    length, phi0 = ROBOTIQ_KNUCKLE_M, ROBOTIQ_KNUCKLE_ZERO_RAD
    coupler = (x2 - x1, z2 - z1)  # from the outer to the inner knuckle's far pivot, fixed in the finger
    closing = (0.0, -1.0, 0.0)    # a positive angle turns the knuckle towards the gripper axis
    for side, turn in (("left", np.eye(4)), ("right", rot_z(np.pi))):
        # The right finger is the left one turned half round the approach axis.
        outer = chain.link(f"{side}_outer_knuckle", base, f"{side}_outer_knuckle_joint",
                           turn @ trans(x1, 0, z1) @ rot_y(phi0), "ROTARY_1DOF", closing)
        inner = chain.link(f"{side}_inner_knuckle", base, f"{side}_inner_knuckle_joint",
                           turn @ trans(x2, 0, z2) @ rot_y(phi0), "ROTARY_1DOF", closing)
        finger = chain.link(f"{side}_inner_finger", outer, f"{side}_inner_finger_joint",
                            trans(z=length) @ rot_y(-phi0), "ROTARY_1DOF", closing)
        tip = np.array([x1, z1]) + length * np.array([np.sin(phi0), np.cos(phi0)])
        far = tip + coupler
        face = far[0] - ROBOTIQ_PAD_INSET_M

        def knuckle(pivot, radius, y0, y1):
            p = np.array(pivot)
            q = p + length * np.array([np.sin(phi0), np.cos(phi0)])
            return plate_xz(stadium(p, q, radius), y0, y1, 0.0015).transformed(turn)

        chain.add(outer, "grey", knuckle((x1, z1), 0.0065, 0.013, 0.021), knuckle((x1, z1), 0.0065, -0.021, -0.013))
        chain.add(inner, "grey", knuckle((x2, z2), 0.0068, -0.0105, 0.0105))
        chain.add(finger, "black",
                  plate_xz(stadium(tip, far, 0.006), -0.022, 0.022, 0.002).transformed(turn),
                  box((0.0095, 0.022, 0.046), center=(face + 0.003 + 0.00475, 0, far[1] + 0.019)).transformed(turn))
        pad = box((0.003, 0.02, 0.034), center=(face + 0.0015, 0, far[1] + 0.022))
        chain.add(finger, "rubber", pad.transformed(turn))
    chain.add(base, "grey", drum(0.0375, 0.0, 0.01, 0.002))
    chain.add(base, "black", box((0.092, 0.064, 0.052), center=(0, 0, 0.036), radius=0.014, fillet=0.005),
              box((0.074, 0.026, 0.018), center=(0, 0, 0.07), radius=0.006, fillet=0.003))
    return chain


# ------------------------------------------------------------------------------------------ RealSense cameras

CAMERA_MATERIALS = {
    "aluminium": material("aluminium", (0.62, 0.63, 0.65), metallic=0.2, roughness=0.45),
    "glass": material("glass", (0.02, 0.02, 0.025), metallic=0.0, roughness=0.1, coat_strength=1.0,
                      coat_roughness=0.05),
    "lens": material("lens", (0.08, 0.09, 0.14), metallic=0.2, roughness=0.15, coat_strength=1.0),
}


def build_camera(model, size, corner, lenses, optical_y):
    """A depth camera housing: size (depth x, width y, height z), origin at the middle of the bottom face
    (the mount), looking along x; an optical link with z along the view, x right and y down."""
    depth, width, height = size
    chain = Chain(f"realsense_description/{model}/{model}.zdf", f"realsense_description/{model}/meshes",
                  CAMERA_MATERIALS)
    chain.base("camera_link")
    front = depth / 2
    glass = 0.0006
    optical = frame(np.array([[0, 0, 1], [-1, 0, 0], [0, -1, 0]], dtype=float), (front, optical_y, height / 2))
    chain.link("camera_optical_link", "camera_link", "camera_optical_joint", optical)
    # The front view outline lies in the y-z plane; extrude it along x.
    to_front = frame(np.array([[0, 0, 1], [1, 0, 0], [0, 1, 0]], dtype=float), (0, 0, height / 2))
    chain.add("camera_link", "aluminium",
              rounded_prism(rounded_rect(width, height, corner), -depth / 2, front - glass, 0.0015)
              .transformed(to_front))
    chain.add("camera_link", "glass",
              prism(rounded_rect(width - 0.004, height - 0.004, corner - 0.002), front - glass - 0.001,
                    front - 0.0002).transformed(to_front))
    chain.add("camera_link", "lens", *[drum(radius, 0, 0.0002, 0.0, segments=24).transformed(
        trans(front - 0.0002, y, height / 2) @ ALONG_X) for y, radius in lenses])
    return chain


def build_d435i():
    # 90 x 25 x 25 mm; left imager, projector, right imager (50 mm apart) and the colour camera.
    return build_camera("d435i", (0.025, 0.090, 0.025), 0.0085,
                        [(0.025, 0.0045), (0.0025, 0.0055), (-0.025, 0.0045), (-0.036, 0.004)], -0.036)


def build_d405():
    # 42 x 42 x 23 mm; two imagers 18 mm apart.
    return build_camera("d405", (0.023, 0.042, 0.042), 0.008, [(0.009, 0.0055), (-0.009, 0.0055)], 0.009)


# ------------------------------------------------------------------------------------------------------ desk

DESK_MATERIALS = {
    "wood": material("wood", (0.78, 0.56, 0.33), metallic=0.0, roughness=0.65, coat_strength=0.15),
    "steel": material("steel", (0.30, 0.30, 0.32), metallic=0.5, roughness=0.4),
}
DESK_TOP_M = (1.2, 0.75, 0.03)   # length x, depth y, thickness
DESK_HEIGHT_M = 0.75             # floor to the top surface
DESK_LEG_M = 0.05                # square legs, set in by this much from the edges as well


def build_desk():
    chain = Chain("desk_description/desk.zdf", "desk_description/meshes", DESK_MATERIALS)
    link = chain.base("desk_link")
    lx, ly, t = DESK_TOP_M
    top = ((lx, ly, t), (0.0, 0.0, DESK_HEIGHT_M - t / 2))
    chain.add(link, "wood", box(top[0], center=top[1], radius=0.02, fillet=0.004))
    chain.add_box_obstacle(link, *top)
    leg_h = DESK_HEIGHT_M - t
    for sx, sy in ((1, 1), (-1, 1), (-1, -1), (1, -1)):
        leg = ((DESK_LEG_M, DESK_LEG_M, leg_h),
               (sx * (lx / 2 - 1.5 * DESK_LEG_M), sy * (ly / 2 - 1.5 * DESK_LEG_M), leg_h / 2))
        chain.add(link, "steel", box(*leg[:1], center=leg[1], radius=0.004))
        chain.add_box_obstacle(link, *leg)
    return chain


# ------------------------------------------------------------------------------------------------- fiducial

FIDUCIAL_MATERIALS = {
    "white": material("white", (0.95, 0.95, 0.95), metallic=0.0, roughness=0.85),
    "black": material("black", (0.02, 0.02, 0.02), metallic=0.0, roughness=0.85),
}
MARKER_LENGTH_M = 0.1    # side of the black square, border included
MARKER_MARGIN_M = 0.01   # white margin around it
# Inner cells of a 6 x 6 grid whose outer ring is the black border; 1 is black. Rows from +y down.
MARKER_CELLS = ((1, 0, 1, 1), (0, 1, 0, 0), (1, 1, 0, 1), (0, 0, 1, 0))


def build_fiducial():
    """A square marker plate: the printed face is the x-y plane at z = 0, centred, facing +z."""
    chain = Chain("fiducial_description/fiducial.zdf", "fiducial_description/meshes", FIDUCIAL_MATERIALS)
    link = chain.base("marker_link")
    side = MARKER_LENGTH_M + 2 * MARKER_MARGIN_M
    chain.add(link, "white", box((side, side, 0.002), center=(0, 0, -0.001)))
    cell = MARKER_LENGTH_M / 6
    ink = 0.0002
    half = MARKER_LENGTH_M / 2
    black = [box((MARKER_LENGTH_M, cell, ink), center=(0, s * (half - cell / 2), ink / 2)) for s in (1, -1)]
    black += [box((cell, MARKER_LENGTH_M - 2 * cell, ink), center=(s * (half - cell / 2), 0, ink / 2)) for s in (1, -1)]
    for row, bits in enumerate(MARKER_CELLS):
        for col, bit in enumerate(bits):
            if bit:
                black.append(box((cell, cell, ink), center=(-half + (col + 1.5) * cell, half - (row + 1.5) * cell,
                                                            ink / 2)))
    chain.add(link, "black", *black)
    return chain


# ---------------------------------------------------------------------------------------------------- main

BUILDERS = (lambda: build_ur("ur3e"), lambda: build_ur("ur5e"), lambda: build_ur("ur10e"), build_panda,
            build_franka_hand, build_robotiq, build_d435i, build_d405, build_desk, build_fiducial)


def generate(out_dir, verbose=False):
    """Writes every model under out_dir, replacing the folders this script owns; returns the .zdf paths."""
    for folder in OWNED_FOLDERS:
        shutil.rmtree(os.path.join(out_dir, folder), ignore_errors=True)
    written = []
    for build in BUILDERS:
        chain = build()
        stats = chain.write(out_dir)
        written.append(os.path.join(out_dir, chain.rel_zdf))
        if verbose:
            print(f"{chain.rel_zdf}: {len(chain.joints)} joints, {len(stats)} meshes, {sum(stats)} triangles")
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=HERE, help="folder to write into (default: this script's folder)")
    args = parser.parse_args(argv)
    generate(args.out, verbose=True)


if __name__ == "__main__":
    main()
