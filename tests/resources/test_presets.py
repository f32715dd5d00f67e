"""The preset models of the resource folder: current with their generator, well-formed chains, and
kinematics that match the makers' published tables."""
import filecmp
import importlib.util
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from draxen.api import dynamics_pb2
from google.protobuf import json_format
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOPLY import vtkPLYReader

from halvorn import constants
from halvorn.dynamics import _Chain, _Joint
from halvorn.pose import Pose
from halvorn.visual import hasDisplay

ROTARY, LINEAR = dynamics_pb2.ROTARY_1DOF, dynamics_pb2.LINEAR_1DOF
UR_LINKS = ["base_link", "shoulder_link", "upper_arm_link", "forearm_link", "wrist_1_link", "wrist_2_link",
            "wrist_3_link", "ee_link"]
PANDA_LINKS = [f"panda_link{i}" for i in range(9)]
GRIPPER_LINKS = ["robotiq_85_base_link"] + [f"{s}_{p}" for s in ("left", "right")
                                            for p in ("outer_knuckle", "inner_knuckle", "inner_finger")]

# file, moving joints (rotary, linear), links that other parts of the library name
MODELS = {
    "ur3e": ("ur_description/ur3e/ur3e.zdf", (6, 0), UR_LINKS),
    "ur5e": ("ur_description/ur5e/ur5e.zdf", (6, 0), UR_LINKS),
    "ur10e": ("ur_description/ur10e/ur10e.zdf", (6, 0), UR_LINKS),
    "panda": ("franka_description/panda/panda.zdf", (7, 0), PANDA_LINKS),
    "hand": ("franka_description/hand/hand.zdf", (0, 2), ["panda_hand", "panda_leftfinger", "panda_rightfinger"]),
    "robotiq": ("robotiq_description/robotiq_2f_85/robotiq_2f_85.zdf", (6, 0), GRIPPER_LINKS),
    "d435i": ("realsense_description/d435i/d435i.zdf", (0, 0), ["camera_link"]),
    "d405": ("realsense_description/d405/d405.zdf", (0, 0), ["camera_link"]),
    "desk": ("desk_description/desk.zdf", (0, 0), ["desk_link"]),
    "fiducial": ("fiducial_description/fiducial.zdf", (0, 0), ["marker_link"]),
}


def read_chain(name):
    with open(os.path.join(constants.RESOURCE_PATH, MODELS[name][0])) as f:
        return json_format.Parse(f.read(), dynamics_pb2.Chain())


def load_chain(name):
    chain = _Chain(mesh_file_path=constants.RESOURCE_PATH)
    chain.load(file=os.path.join(constants.RESOURCE_PATH, MODELS[name][0]))
    return chain


def mesh_points(surface):
    reader = vtkPLYReader()
    name = surface.mesh.filename.replace(constants.RESOURCE_PREFIX, "")
    reader.SetFileName(os.path.join(constants.RESOURCE_PATH, name))
    reader.Update()
    return vtk_to_numpy(reader.GetOutput().GetPoints().GetData()).astype(float)


def world_poses(chain, positions):
    """Every link's pose in the base frame: the joints composed from the base down, positions in joint order."""
    moving = [j for j in chain.joints if j.dof in (ROTARY, LINEAR)]
    assert len(positions) == len(moving)
    q = dict(zip((j.name for j in moving), positions))
    by_child = {j.child: j for j in chain.joints}
    poses = {}

    def pose_of(link):
        if link not in poses:
            msg = by_child.get(link)
            if msg is None:
                poses[link] = Pose()
            else:
                joint = _Joint()
                joint._setConfig(config=msg)
                if msg.name in q:
                    joint.setPositions(positions=[q[msg.name]])
                poses[link] = pose_of(msg.parent) @ joint.pose()
        return poses[link]

    for body in chain.bodies:
        pose_of(body.name)
    return poses


def surface_points(chain, poses, link, material):
    body = next(b for b in chain.bodies if b.name == link)
    points = np.concatenate([mesh_points(s) for s in body.surfaces if s.material == material])
    return points @ poses[link].rotation().T + poses[link].position()


def box_corners(obstacle):
    size = np.array([obstacle.primitive.box.size.x, obstacle.primitive.box.size.y, obstacle.primitive.box.size.z])
    centre = np.array([obstacle.pose.position.x, obstacle.pose.position.y, obstacle.pose.position.z])
    return centre - size / 2, centre + size / 2


def test_the_generator_reproduces_the_committed_files(tmp_path):
    # The generator stays in the checkout: an installed package holds only what it wrote.
    generator = Path(__file__).resolve().parents[2] / "resources" / "generate.py"
    loader_info = importlib.util.spec_from_file_location("generate", generator)
    generate = importlib.util.module_from_spec(loader_info)
    loader_info.loader.exec_module(generate)
    written = {os.path.relpath(p, tmp_path) for p in generate.generate(str(tmp_path))}
    assert written == {m[0] for m in MODELS.values()}
    for folder in generate.OWNED_FOLDERS:
        fresh, committed = tmp_path / folder, os.path.join(constants.RESOURCE_PATH, folder)
        names = lambda root: sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
        assert names(committed) == names(fresh), "run resources/generate.py"
        _, mismatch, errors = filecmp.cmpfiles(committed, fresh, names(fresh), shallow=False)
        assert mismatch == [] and errors == [], "run resources/generate.py"


@pytest.mark.parametrize("name", MODELS)
def test_every_model_is_one_tree_with_the_links_the_library_names(name):
    _, (rotary, linear), links = MODELS[name]
    chain = read_chain(name)
    bodies = [b.name for b in chain.bodies]
    assert len(set(bodies)) == len(bodies) and set(links) <= set(bodies)
    assert [j.dof for j in chain.joints].count(ROTARY) == rotary
    assert [j.dof for j in chain.joints].count(LINEAR) == linear
    children = [j.child for j in chain.joints]
    assert len(set(children)) == len(children) and {j.parent for j in chain.joints} <= set(bodies)
    bases = [b for b in bodies if b not in children]
    assert bases == [links[0]]
    # Every link reaches the base (no cycles), so every link has a place in the tree.
    assert set(world_poses(chain, [0.0] * (rotary + linear))) == set(bodies)
    for j in chain.joints:
        if j.dof in (ROTARY, LINEAR):
            assert np.linalg.norm([j.axis.x, j.axis.y, j.axis.z]) == pytest.approx(1.0)
    loaded = load_chain(name)
    assert loaded.dofs() == rotary + linear and loaded._getBaseLink().name() == links[0]
    assert [loaded._findLink(link).name() for link in links] == links


@pytest.mark.parametrize("name", MODELS)
def test_surfaces_name_meshes_and_materials_that_exist(name):
    chain = read_chain(name)
    materials = {m.name for m in chain.materials}
    surfaces = [s for b in chain.bodies for s in b.surfaces]
    assert surfaces
    for s in surfaces:
        assert s.mesh.filename.startswith(constants.RESOURCE_PREFIX) and s.mesh.filename.endswith(".ply")
        assert s.material in materials
        points = mesh_points(s)
        assert 10 < len(points) and np.all(np.isfinite(points))


def dh_standard(a, d, alpha, theta):
    ct, st, ca, sa = np.cos(theta), np.sin(theta), np.cos(alpha), np.sin(alpha)
    return np.array([[ct, -st * ca, st * sa, a * ct], [st, ct * ca, -ct * sa, a * st], [0, sa, ca, d], [0, 0, 0, 1]])


def dh_modified(a, d, alpha, theta):
    ct, st, ca, sa = np.cos(theta), np.sin(theta), np.cos(alpha), np.sin(alpha)
    return np.array([[ct, -st, 0, a], [st * ca, ct * ca, -sa, -d * sa], [st * sa, ct * sa, ca, d * ca], [0, 0, 0, 1]])


# The makers' published tables: standard (a, d, alpha) for the UR arms, modified for the Panda.
UR_DH = {
    "ur3e": ((0, 0.15185, np.pi / 2), (-0.24355, 0, 0), (-0.2132, 0, 0), (0, 0.13105, np.pi / 2),
             (0, 0.08535, -np.pi / 2), (0, 0.0921, 0)),
    "ur5e": ((0, 0.1625, np.pi / 2), (-0.425, 0, 0), (-0.3922, 0, 0), (0, 0.1333, np.pi / 2),
             (0, 0.0997, -np.pi / 2), (0, 0.0996, 0)),
    "ur10e": ((0, 0.1807, np.pi / 2), (-0.6127, 0, 0), (-0.57155, 0, 0), (0, 0.17415, np.pi / 2),
              (0, 0.11985, -np.pi / 2), (0, 0.11655, 0)),
}
PANDA_DH = ((0, 0.333, 0), (0, 0, -np.pi / 2), (0, 0.316, np.pi / 2), (0.0825, 0, np.pi / 2),
            (-0.0825, 0.384, -np.pi / 2), (0, 0, np.pi / 2), (0.088, 0, np.pi / 2))


def dh_tip(name, q):
    t = np.eye(4)
    if name == "panda":
        for (a, d, alpha), theta in zip(PANDA_DH, q):
            t = t @ dh_modified(a, d, alpha, theta)
        return t @ dh_modified(0, 0.107, 0, 0)
    for (a, d, alpha), theta in zip(UR_DH[name], q):
        t = t @ dh_standard(a, d, alpha, theta)
    return t


@pytest.mark.parametrize("name, tip", [("ur3e", "ee_link"), ("ur5e", "ee_link"), ("ur10e", "ee_link"),
                                       ("panda", "panda_link8")])
def test_arm_kinematics_match_the_published_tables(name, tip):
    chain, loaded = read_chain(name), load_chain(name)
    rng = np.random.default_rng(6)
    dofs = MODELS[name][1][0]
    for q in [np.zeros(dofs)] + list(rng.uniform(-np.pi, np.pi, (25, dofs))):
        expected = dh_tip(name, q)
        loaded.setPositions(positions=q)
        for pose in (world_poses(chain, q)[tip], loaded._findLink(tip).getWorldPose()):
            np.testing.assert_allclose(pose.position(), expected[:3, 3], atol=1e-9)
            np.testing.assert_allclose(pose.rotation(), expected[:3, :3], atol=1e-9)


def robotiq_angles(opening):
    q = 0.85 - 7.75 * opening
    return [q, q, -q, q, q, -q]


@pytest.mark.parametrize("opening", [0.01, 0.03, 0.05, 0.075, 0.096])
def test_robotiq_pads_open_to_the_commanded_width_and_stay_parallel(opening):
    chain = read_chain("robotiq")
    positions = robotiq_angles(opening)
    loaded = load_chain("robotiq")
    loaded.setPositions(positions=positions)
    # The gripper reads its opening back from the first joint of the chain.
    assert (0.85 - loaded.getPositions()[0]) / 7.75 == pytest.approx(opening)
    assert loaded._getJoint(chain.joints[0].name).getPositions()[0] == positions[0]
    poses = world_poses(chain, positions)
    left = surface_points(chain, poses, "left_inner_finger", "rubber")
    right = surface_points(chain, poses, "right_inner_finger", "rubber")
    # Pads face each other across the approach axis z, beyond the body.
    assert left[:, 0].min() - right[:, 0].max() == pytest.approx(opening, abs=4e-4)
    assert left[:, 2].min() > 0.08 and right[:, 2].min() > 0.08
    rest = world_poses(chain, [0.0] * 6)
    for side in ("left", "right"):
        finger = f"{side}_inner_finger"
        np.testing.assert_allclose(poses[finger].rotation(), rest[finger].rotation(), atol=1e-12)


def test_robotiq_knuckles_and_fingers_form_closed_four_bar_linkages():
    # The inner knuckle's far end is a point fixed in the finger as well: for every opening the two
    # frames carry one common point, which a least-squares fit over several openings finds exactly.
    chain = read_chain("robotiq")
    samples = [world_poses(chain, robotiq_angles(o)) for o in np.linspace(0.01, 0.096, 5)]
    for side in ("left", "right"):
        rows, rhs = [], []
        for poses in samples:
            finger, knuckle = poses[f"{side}_inner_finger"], poses[f"{side}_inner_knuckle"]
            rows.append(np.hstack([finger.rotation(), -knuckle.rotation()]))
            rhs.append(knuckle.position() - finger.position())
        solution, *_ = np.linalg.lstsq(np.vstack(rows), np.concatenate(rhs), rcond=None)
        np.testing.assert_allclose(np.vstack(rows) @ solution, np.concatenate(rhs), atol=1e-9)
        assert np.linalg.norm(solution[3:]) > 0.03  # a real link, not a point on the knuckle's pivot


@pytest.mark.parametrize("fingers", [(0.0, 0.0), (0.04, 0.04), (0.01, 0.03)])
def test_franka_fingers_slide_apart_by_their_travel(fingers):
    chain = read_chain("hand")
    poses = world_poses(chain, fingers)
    left = surface_points(chain, poses, "panda_leftfinger", "rubber")
    right = surface_points(chain, poses, "panda_rightfinger", "rubber")
    assert left[:, 1].min() - right[:, 1].max() == pytest.approx(sum(fingers), abs=1e-6)
    assert left[:, 2].min() > 0.05


@pytest.mark.parametrize("name, size", [("d435i", (0.025, 0.090, 0.025)), ("d405", (0.023, 0.042, 0.042))])
def test_camera_housings_have_the_devices_outer_dimensions(name, size):
    chain = read_chain(name)
    poses = world_poses(chain, [])
    points = np.concatenate([surface_points(chain, poses, "camera_link", m.name) for m in chain.materials])
    np.testing.assert_allclose(points.max(axis=0) - points.min(axis=0), size, atol=2e-4)
    # The optical frame looks out of the front face, along the housing's x axis.
    optical = poses["camera_optical_link"]
    np.testing.assert_allclose(optical.rotation()[:, 2], [1, 0, 0], atol=1e-12)
    assert optical.position()[0] == pytest.approx(points[:, 0].max(), abs=1e-4)


def test_desk_obstacles_cover_its_top_and_legs():
    chain = read_chain("desk")
    (body,) = chain.bodies
    poses = world_poses(chain, [])
    boxes = [box_corners(o) for o in body.obstacles]
    assert len(boxes) == 5
    top = surface_points(chain, poses, "desk_link", "wood")
    legs = surface_points(chain, poses, "desk_link", "steel")
    for points, chosen in ((top, boxes[:1]), (legs, boxes[1:])):
        low = np.min([b[0] for b in chosen], axis=0)
        high = np.max([b[1] for b in chosen], axis=0)
        np.testing.assert_allclose(points.min(axis=0), low, atol=1e-6)
        np.testing.assert_allclose(points.max(axis=0), high, atol=1e-6)
    # Each leg's points lie in its own box.
    for low, high in boxes[1:]:
        inside = np.all((legs >= low - 1e-6) & (legs <= high + 1e-6), axis=1)
        assert inside.sum() == len(legs) // 4
    assert top[:, 2].max() == pytest.approx(0.75) and legs[:, 2].min() == pytest.approx(0.0)


def test_fiducial_is_a_flat_square_marker_facing_up():
    chain = read_chain("fiducial")
    poses = world_poses(chain, [])
    plate = surface_points(chain, poses, "marker_link", "white")
    ink = surface_points(chain, poses, "marker_link", "black")
    plate_size = plate.max(axis=0) - plate.min(axis=0)
    assert plate_size[0] == pytest.approx(plate_size[1]) and plate_size[2] < 0.005
    np.testing.assert_allclose((ink.max(axis=0) - ink.min(axis=0))[:2], [0.1, 0.1], atol=1e-6)
    assert ink[:, 2].min() >= plate[:, 2].max() - 1e-9


@pytest.mark.skipif(not hasDisplay(), reason="rendering needs an X display (run under xvfb-run)")
def test_the_example_renders_one_picture_per_model(tmp_path):
    example = Path(__file__).resolve().parents[2] / "examples" / "preset_models.py"
    result = subprocess.run([sys.executable, str(example), str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    printed = result.stdout.split()
    assert len(printed) == len(MODELS)
    for path in printed:
        assert Path(path).parent == tmp_path and Path(path).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
