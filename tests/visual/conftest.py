import struct

import pytest
from draxen.api import shape_pb2

# A tetrahedron spanning x 0..1, y 0..2, z 0..3.
TETRA = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 2.0, 0.0), (0.0, 0.0, 3.0)]
FACES = [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]
TETRA_BOUNDS = [0.0, 1.0, 0.0, 2.0, 0.0, 3.0]


def obj_text():
    lines = [f"v {x} {y} {z}" for x, y, z in TETRA] + [f"f {a + 1} {b + 1} {c + 1}" for a, b, c in FACES]
    return "\n".join(lines) + "\n"


def ply_text():
    header = ["ply", "format ascii 1.0", f"element vertex {len(TETRA)}", "property float x", "property float y",
              "property float z", f"element face {len(FACES)}", "property list uchar int vertex_indices",
              "end_header"]
    body = [f"{x} {y} {z}" for x, y, z in TETRA] + [f"3 {a} {b} {c}" for a, b, c in FACES]
    return "\n".join(header + body) + "\n"


def stl_text():
    out = ["solid tetra"]
    for face in FACES:
        out += ["  facet normal 0 0 0", "    outer loop"]
        out += [f"      vertex {TETRA[i][0]} {TETRA[i][1]} {TETRA[i][2]}" for i in face]
        out += ["    endloop", "  endfacet"]
    return "\n".join(out + ["endsolid tetra"]) + "\n"


def stl_binary():
    data = b"binary tetra".ljust(80, b" ") + struct.pack("<I", len(FACES))
    for face in FACES:
        data += struct.pack("<3f", 0, 0, 0)
        for i in face:
            data += struct.pack("<3f", *TETRA[i])
        data += struct.pack("<H", 0)
    return data


@pytest.fixture
def mesh_dir(tmp_path):
    """A folder with the tetrahedron as OBJ, PLY (also upper-case), ASCII and binary STL, plus broken files."""
    folder = tmp_path / "meshes"
    folder.mkdir()
    (folder / "tetra.obj").write_text(obj_text())
    (folder / "tetra.ply").write_text(ply_text())
    (folder / "TETRA.PLY").write_text(ply_text())
    (folder / "tetra.stl").write_text(stl_text())
    (folder / "tetra_binary.stl").write_bytes(stl_binary())
    (folder / "tetra.dae").write_text("<COLLADA/>")
    (folder / "tetra").write_text(obj_text())
    for name, content in BROKEN.items():
        (folder / name).write_bytes(content if isinstance(content, bytes) else content.encode())
    return folder


# Files that VTK 9.1's readers crash on, misread, or read as nothing.
_PLY_HEAD = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
_PLY_FACE = "element face 1\nproperty list uchar int vertex_indices\n"
_VERTICES = "0 0 0\n1 0 0\n0 1 0\n"
_OBJ_TRIANGLE = "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
BROKEN = {
    "corrupt.ply": "ply\nformat ascii 1.0\nelement vertex banana\n",
    "truncated.ply": _PLY_HEAD + "end_header\n0 0\n1 0 0\n0 1 0\n",
    "short_face.ply": _PLY_HEAD + _PLY_FACE + "end_header\n" + _VERTICES + "3 0\n",
    "no_xyz.ply": "ply\nformat ascii 1.0\nelement vertex 1\nproperty float a\nend_header\n1\n",
    "edges.ply": _PLY_HEAD + "element edge 1\nproperty int a\nproperty int b\n" + _PLY_FACE + "end_header\n"
                 + _VERTICES + "0 1\n3 0 1 2\n",
    "bad_index.ply": _PLY_HEAD + _PLY_FACE + "end_header\n" + _VERTICES + "3 0 1 99\n",
    "face_first.ply": "ply\nformat ascii 1.0\n" + _PLY_FACE + _PLY_HEAD[len("ply\nformat ascii 1.0\n"):]
                      + "end_header\n3 0 1 2\n" + _VERTICES,
    "binary_truncated.ply": ("ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                             "property float y\nproperty float z\nend_header\n").encode() + b"\0" * 20,
    "corrupt.stl": "solid broken\n  facet normal 0 0 0\n    outer loop\n      vertex 1 2\n",
    "empty.stl": b"",
    "truncated.stl": b"binary".ljust(80, b" ") + struct.pack("<I", 1_000_000) + bytes(50),
    "vertices_only.ply": _PLY_HEAD + "end_header\n" + _VERTICES,
    "nan.ply": _PLY_HEAD + _PLY_FACE + "end_header\n0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n",
    "nan.stl": "solid nan\n  facet normal 0 0 0\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n"
               "      vertex 0 nan 0\n    endloop\n  endfacet\nendsolid nan\n",
    "vertices_only.obj": _OBJ_TRIANGLE,
    "corrupt.obj": "this is not a mesh\n",
    "bad_index.obj": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n",
    "negative_index.obj": "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -9\n",
    "bad_coord_index.obj": _OBJ_TRIANGLE + "f 1/5 2/6 3/7\n",
    "far_coord_index.obj": _OBJ_TRIANGLE + "vt 0 0\nf 1/500000 2/1 3/1\n",
    "coord_overrun.obj": _OBJ_TRIANGLE + "vt 0 0\nvt 1 0\nf 1/1 2/2 3/3\n",
    "negative_coord_index.obj": _OBJ_TRIANGLE + "vt 0 0\nf 1/-5 2/1 3/1\n",
    "far_normal_index.obj": _OBJ_TRIANGLE + "f 1//500000 2//1 3//1\n",
    "negative_normal_index.obj": _OBJ_TRIANGLE + "vn 0 0 1\nf 1//-7 2//1 3//1\n",
    "long_material.obj": _OBJ_TRIANGLE + "usemtl " + "m" * 200 + "\nvt 0 0\nf 1/1 2/1 3/1\n",
    "short_vertex.obj": "v 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
}


@pytest.fixture
def surface_config():
    def make(filename, scale=0.0, material="", position=(0, 0, 0), orientation=(0, 0, 0)):
        config = shape_pb2.Surface(material=material)
        config.mesh.filename = str(filename)
        config.mesh.scale = scale
        config.pose.position.x, config.pose.position.y, config.pose.position.z = position
        config.pose.orientation.x, config.pose.orientation.y, config.pose.orientation.z = orientation
        return config
    return make
