"""Mesh surfaces: finding, reading and placing OBJ, PLY and STL meshes."""
import logging
import os
import struct

import numpy as np
import pytest
from draxen.api import shape_pb2
from vtkmodules.vtkIOGeometry import vtkOBJReader, vtkSTLReader
from vtkmodules.vtkIOPLY import vtkPLYReader

import halvorn.visual
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.visual import VisualSurface

TETRA_BOUNDS = [0.0, 1.0, 0.0, 2.0, 0.0, 3.0]
TETRA_OBJ_VERTICES = "v 0 0 0\nv 1 0 0\nv 0 2 0\nv 0 0 3\n"
MISSING_COORDS = "faces refer to missing texture coordinates"


def configured(config, folder, materials=None):
    surface = VisualSurface()
    if materials is None:
        surface._setConfig(config=config, mesh_file_path=str(folder))
    else:
        surface._setConfig(config=config, mesh_file_path=str(folder), materials=materials)
    return surface


class TestLoading:
    @pytest.mark.parametrize("name, reader", [
        ("tetra.obj", vtkOBJReader),
        ("tetra.ply", vtkPLYReader),
        ("TETRA.PLY", vtkPLYReader),
        ("tetra.stl", vtkSTLReader),
        ("tetra_binary.stl", vtkSTLReader),
    ])
    def test_reader_by_extension(self, mesh_dir, surface_config, name, reader):
        surface = configured(surface_config(name), mesh_dir)
        assert type(surface._getShapeSource()) is reader
        assert surface._getShapeSource().GetFileName() == os.path.join(str(mesh_dir), name)
        assert surface._getBounds() == pytest.approx(TETRA_BOUNDS)

    @pytest.mark.parametrize("scale, factor", [(0.0, 1.0), (-2.0, 1.0), (0.001, 0.001), (2.0, 2.0)])
    def test_scale(self, mesh_dir, surface_config, scale, factor):
        surface = configured(surface_config("tetra.obj", scale=scale), mesh_dir)
        assert surface._getBounds() == pytest.approx([b * factor for b in TETRA_BOUNDS])

    @pytest.mark.parametrize("text", [
        TETRA_OBJ_VERTICES + "f -4 -2 -3\nf -4 -3 -1\nf -4 -1 -2\nf -3 -2 -1\n",  # counted back from the last vertex read
        TETRA_OBJ_VERTICES + "vt 0 0\nvt 1 1\nvn 0 0 1\nf 1/1/1 3/2/1 2/1/1\nf 1/2 2/2 4/1\nf 1//1 4//1 3//1\n"
                  "f 2/-1/-1 3/-2/-1 4/-1/-1\n",
        "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n" + TETRA_OBJ_VERTICES,  # faces may name vertices further down
        TETRA_OBJ_VERTICES + "f 1 3 2\nf 1 2 \\\n 4\nf 1 4 3\nf 2 3 4\n",  # a backslash continues a face on the next line
    ])
    def test_obj_index_forms(self, tmp_path, surface_config, text):
        (tmp_path / "tetra.obj").write_text(text)
        surface = configured(surface_config("tetra.obj"), tmp_path)
        assert surface._getBounds() == pytest.approx(TETRA_BOUNDS)

    def test_loaders_do_not_read(self, tmp_path):
        reader = VisualSurface()._loadStl(filename=str(tmp_path / "missing.stl"))
        assert isinstance(reader, vtkSTLReader) and reader.GetFileName().endswith("missing.stl")

    def test_second_mesh_replaces_the_first_and_no_mesh_keeps_it(self, mesh_dir, surface_config):
        surface = configured(surface_config("tetra.obj"), mesh_dir)
        surface._setConfig(config=surface_config("tetra.stl", scale=2.0), mesh_file_path=str(mesh_dir))
        assert type(surface._getShapeSource()) is vtkSTLReader
        stl = surface._getShapeSource()
        surface._setConfig(config=surface_config("", position=(1, 0, 0)), mesh_file_path=str(mesh_dir))
        assert surface._getShapeSource() is stl
        assert surface._getBounds() == pytest.approx([1, 3, 0, 4, 0, 6])


class TestResolving:
    def test_absolute_name_is_used_as_is(self, mesh_dir, surface_config, tmp_path):
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        surface = configured(surface_config(mesh_dir / "tetra.ply"), elsewhere)
        assert surface._getShapeSource().GetFileName() == str(mesh_dir / "tetra.ply")

    @pytest.mark.parametrize("name", ["halvorn://parts/tetra.obj", "parts/halvorn://tetra.obj",
                                      "halvorn://parts/halvorn://tetra.obj"])
    def test_resource_prefix_anywhere(self, monkeypatch, mesh_dir, surface_config, tmp_path, name):
        resources = tmp_path / "resources"
        (resources / "parts").mkdir(parents=True)
        (resources / "parts" / "tetra.obj").write_text((mesh_dir / "tetra.obj").read_text())
        monkeypatch.setattr(halvorn.visual, "RESOURCE_PATH", str(resources))
        surface = configured(surface_config(name), mesh_dir)
        assert surface._getShapeSource().GetFileName() == os.path.join(str(resources), "parts/tetra.obj")
        assert surface.filename() == name

    def test_module_constants(self):
        from halvorn import constants
        assert halvorn.visual.RESOURCE_PATH == constants.RESOURCE_PATH
        assert halvorn.visual.RESOURCE_PREFIX == constants.RESOURCE_PREFIX == "halvorn://"


class TestErrors:
    def test_missing_folder(self, mesh_dir, surface_config, tmp_path):
        folder = str(tmp_path / "nowhere")
        # checked also when the name carries the resource prefix or is empty
        for name in ["tetra.obj", "halvorn://tetra.obj", ""]:
            with pytest.raises(ValueError) as error:
                configured(surface_config(name), folder)
            assert str(error.value) == f"Path '{folder}' not found"

    @pytest.mark.parametrize("name, message", [
        ("missing.obj", "File '{dir}/missing.obj' not found"),
        ("missing.dae", "File '{dir}/missing.dae' not found"),  # existence is tested before the extension
        ("tetra.dae", "Unsupported file extension, '.dae'."),
        ("tetra", "Unsupported file extension, ''."),
        ("corrupt.ply", "Mesh file '{dir}/corrupt.ply' could not be read: bad element line"),
        ("truncated.ply", "Mesh file '{dir}/truncated.ply' could not be read: too few numbers in element 'vertex'"),
        ("short_face.ply", "Mesh file '{dir}/short_face.ply' could not be read: too few numbers in element 'face'"),
        ("no_xyz.ply", "Mesh file '{dir}/no_xyz.ply' could not be read: vertex element without 'x'"),
        ("edges.ply", "Mesh file '{dir}/edges.ply' could not be read: element 'edge' is not supported"),
        ("binary_truncated.ply",
         "Mesh file '{dir}/binary_truncated.ply' could not be read: data of element 'vertex' ends early"),
        ("bad_index.ply", "Mesh file '{dir}/bad_index.ply' could not be read: faces refer to missing vertices"),
        ("face_first.ply",
         "Mesh file '{dir}/face_first.ply' could not be read: face element before the vertex element"),
        ("corrupt.stl", "Mesh file '{dir}/corrupt.stl' could not be read"),
        ("empty.stl", "Mesh file '{dir}/empty.stl' could not be read"),
        ("corrupt.obj", "Mesh file '{dir}/corrupt.obj' holds no points"),
        ("truncated.stl", "Mesh file '{dir}/truncated.stl' holds no faces"),
        ("vertices_only.ply", "Mesh file '{dir}/vertices_only.ply' holds no faces"),
        ("vertices_only.obj", "Mesh file '{dir}/vertices_only.obj' holds no faces"),
        ("bad_index.obj", "Mesh file '{dir}/bad_index.obj' could not be read: faces refer to missing vertices"),
        ("negative_index.obj",
         "Mesh file '{dir}/negative_index.obj' could not be read: faces refer to missing vertices"),
        ("bad_coord_index.obj", "Mesh file '{dir}/bad_coord_index.obj' could not be read: " + MISSING_COORDS),
        ("far_coord_index.obj", "Mesh file '{dir}/far_coord_index.obj' could not be read: " + MISSING_COORDS),
        ("coord_overrun.obj", "Mesh file '{dir}/coord_overrun.obj' could not be read: " + MISSING_COORDS),
        ("negative_coord_index.obj",
         "Mesh file '{dir}/negative_coord_index.obj' could not be read: " + MISSING_COORDS),
        ("far_normal_index.obj",
         "Mesh file '{dir}/far_normal_index.obj' could not be read: faces refer to missing normals"),
        ("negative_normal_index.obj",
         "Mesh file '{dir}/negative_normal_index.obj' could not be read: faces refer to missing normals"),
        ("long_material.obj",
         "Mesh file '{dir}/long_material.obj' could not be read: material name longer than 99 characters"),
        ("short_vertex.obj",
         "Mesh file '{dir}/short_vertex.obj' could not be read: vertex line with fewer than three numbers"),
        ("nan.ply", "Mesh file '{dir}/nan.ply' could not be read: vertices that are not finite"),
        ("nan.stl", "Mesh file '{dir}/nan.stl' could not be read: vertices that are not finite"),
    ])
    def test_bad_mesh(self, mesh_dir, surface_config, capfd, name, message):
        good = surface_config("tetra.obj", position=(1, 0, 0), material="steel")
        surface = configured(good, mesh_dir)
        reader = surface._getShapeSource()
        bad = surface_config(name, position=(5, 5, 5), material="steel")
        with pytest.raises(ValueError) as error:
            surface._setConfig(config=bad, mesh_file_path=str(mesh_dir),
                               materials={"steel": Material(base_rgb=[0, 0, 1])})
        assert str(error.value) == message.format(dir=mesh_dir)
        # a failed call leaves the surface as it was
        assert surface._getConfig() is good
        assert surface._offset.position().tolist() == [1, 0, 0]
        assert surface._getShapeSource() is reader
        assert surface._getActor().GetProperty().GetColor() == (1, 1, 1)
        assert surface._getBounds() == pytest.approx([1, 2, 0, 2, 0, 3])
        assert "vtk" not in capfd.readouterr().err  # VTK's own messages stay off the terminal

    def test_create_mesh_directly(self, mesh_dir):
        surface = VisualSurface()
        with pytest.raises(ValueError, match="could not be read"):
            surface._createMesh(filename=str(mesh_dir / "missing.stl"), scale=0)
        assert surface._getShapeSource() is None
        surface._createMesh(filename=str(mesh_dir / "TETRA.PLY"), scale=0)
        assert surface._getBounds() == pytest.approx(TETRA_BOUNDS)


class TestConfiguration:
    def test_new_surface(self):
        surface = VisualSurface()
        assert surface._getConfig() == shape_pb2.Surface()
        assert surface._offset.toVector().tolist() == [0] * 6
        assert surface._getShapeSource() is None
        assert surface._getActor().GetPickable() == 0

    def test_keeps_the_very_message(self, mesh_dir, surface_config):
        config = surface_config("tetra.obj")
        surface = configured(config, mesh_dir)
        assert surface._getConfig() is config
        assert surface.filename() == "tetra.obj"

    def test_material_from_the_map(self, mesh_dir, surface_config):
        steel = Material(name="steel", base_rgb=[0.2, 0.3, 0.4], metallic_coefficient=0.9, transparency=0.5)
        surface = configured(surface_config("tetra.obj", material="steel"), mesh_dir, {"steel": steel})
        prop = surface._getActor().GetProperty()
        assert prop.GetInterpolationAsString() == "Physically based rendering"
        assert prop.GetColor() == pytest.approx((0.2, 0.3, 0.4))
        assert (prop.GetMetallic(), prop.GetOpacity()) == pytest.approx((0.9, 0.5))

    @pytest.mark.parametrize("name, mesh", [("chrome", "tetra.obj"), ("", "tetra.obj"), ("chrome", "")])
    def test_missing_material_is_a_debug_line(self, mesh_dir, surface_config, caplog, name, mesh):
        caplog.set_level(logging.DEBUG)
        surface = configured(surface_config(mesh, material=name, position=(0, 0, 1)), mesh_dir,
                             {"steel": Material(name="steel")})
        assert f"Material '{name}' not found" in caplog.messages
        assert surface._getActor().GetProperty().GetInterpolationAsString() == "Gouraud"
        assert surface._getActor().GetUserTransform().GetPosition() == pytest.approx((0, 0, 1))

    def test_stands_at_its_offset_and_composes_on_the_left(self, mesh_dir, surface_config):
        surface = configured(surface_config("tetra.obj", position=(1, 0, 0), orientation=(0, 0, np.pi / 2)), mesh_dir)
        assert surface._getBounds() == pytest.approx([-1, 1, 0, 1, 0, 3])
        link = Pose([0, 0, 10], [0, 0, np.pi / 2])
        surface.setPose(pose=link)
        expected = (link @ surface._offset).toVector()
        drawn = surface._getActor().GetUserTransform()
        assert drawn.GetPosition() == pytest.approx(expected[:3])
        assert drawn.GetPosition() == pytest.approx((0, 1, 10))  # not offset @ link, which stands at (1, 0, 10)
        assert surface._getBounds() == pytest.approx([-1, 0, -1, 1, 10, 13])

    def test_offset_is_a_pose_attribute(self):
        surface = VisualSurface()
        surface._offset = Pose([0, 0, 2])
        surface.setPose(Pose())
        assert surface._getActor().GetUserTransform().GetPosition() == pytest.approx((0, 0, 2))
        with pytest.raises(TypeError):
            surface._offset = [0, 0, 2]


def ply_file(fmt, vertex, face, vertices, faces):
    """PLY bytes: vertex and face are property lines ("float x", "list uchar int vertex_indices"),
    vertices and faces their rows (a list of numbers for a list property)."""
    codes = {"uchar": "B", "int": "i", "uint": "I", "float": "f", "double": "d"}
    header = ["ply", f"format {fmt} 1.0", f"element vertex {len(vertices)}"] + [f"property {p}" for p in vertex]
    header += [f"element face {len(faces)}"] + [f"property {p}" for p in face] + ["end_header"]
    order = ">" if fmt == "binary_big_endian" else "<"

    def row(props, values):
        words, data = [], b""
        for prop, value in zip(props, values):
            kind = prop.split()
            if kind[0] == "list":
                words += [len(value), *value]
                data += struct.pack(order + codes[kind[1]], len(value))
                data += struct.pack(order + codes[kind[2]] * len(value), *value)
            else:
                words.append(value)
                data += struct.pack(order + codes[kind[0]], value)
        return (" ".join(map(str, words)) + "\n").encode() if fmt == "ascii" else data

    body = b"".join(row(vertex, v) for v in vertices) + b"".join(row(face, f) for f in faces)
    return ("\n".join(header) + "\n").encode() + body


XYZ = ["float x", "float y", "float z"]
CORNERS = "list uchar int vertex_indices"
TRIANGLE = [[0, 0, 0], [1, 0, 0], [0, 1, 0]]
FORMATS = ["ascii", "binary_little_endian", "binary_big_endian"]


class TestPlyLayouts:
    # Layouts VTK's reader crashes on or misreads: (vertex properties, face properties, vertex rows, face rows).
    REFUSED = {
        "two index lists": (XYZ, [CORNERS, "list uchar int vertex_index"], TRIANGLE, [[[0, 1, 2], [0, 1, 2]]],
                            "face element with two vertex index lists"),
        "an index list twice": (XYZ, [CORNERS, CORNERS], TRIANGLE, [[[0, 1, 2], [0, 1, 2]]],
                                "face property 'vertex_indices' is declared twice"),
        "another face list": (XYZ, [CORNERS, "list uchar float foo"], TRIANGLE, [[[0, 1, 2], [0.5]]],
                              "face property 'foo' is a list"),
        "a vertex list": (XYZ + ["list uchar float foo"], [CORNERS], [v + [[0.5, 1.5]] for v in TRIANGLE],
                          [[[0, 1, 2]]], "vertex property 'foo' is a list"),
        "an empty vertex list": (XYZ + ["list uchar double foo"], [CORNERS], [v + [[]] for v in TRIANGLE],
                                 [[[0, 1, 2]]], "vertex property 'foo' is a list"),
        "integer texture coordinates": (XYZ, [CORNERS, "list uchar int texcoord"], TRIANGLE,
                                        [[[0, 1, 2], [0, 0, 1, 0, 0, 1]]], "face texture coordinates are not float"),
        "a face of 300 corners": (XYZ, ["list int int vertex_indices"], TRIANGLE, [[[0, 1, 2] * 100]],
                                  "a face of 300 vertices (at most 255)"),
        "a face of no corners": (XYZ, [CORNERS], TRIANGLE, [[[]]], "a face without vertices"),
    }

    @pytest.mark.parametrize("layout", REFUSED)
    def test_layouts_the_reader_cannot_take_are_refused(self, run_isolated, tmp_path, layout):
        vertex, face, vertices, faces, problem = self.REFUSED[layout]
        for fmt in FORMATS:
            (tmp_path / f"{fmt}.ply").write_bytes(ply_file(fmt, vertex, face, vertices, faces))
        result = run_isolated(
            "from halvorn.visual import VisualSurface\n"
            f"for fmt in {FORMATS!r}:\n"
            "    try:\n"
            f"        VisualSurface()._createMesh(filename={str(tmp_path)!r} + f'/{{fmt}}.ply', scale=0)\n"
            "    except ValueError as e:\n"
            "        print(e)\n")
        assert result.returncode == 0, result.stderr
        assert result.stdout.split("\n")[:-1] == [
            f"Mesh file '{tmp_path}/{fmt}.ply' could not be read: {problem}" for fmt in FORMATS]

    # Layouts it reads: (vertex properties, face properties, vertex rows, face rows, corners of the first face).
    READ = {
        "the other name of the index list": (XYZ, ["list uchar int vertex_index"], TRIANGLE, [[[0, 1, 2]]], 3),
        "normals, colours and texture coordinates": (
            XYZ + ["float nx", "float ny", "float nz", "uchar red", "uchar green", "uchar blue", "float u",
                   "float v"], [CORNERS, "uchar red", "uchar green", "uchar blue"],
            [v + [0, 0, 1, 9, 9, 9, 0.5, 0.5] for v in TRIANGLE], [[[0, 1, 2], 1, 2, 3]], 3),
        "face texture coordinates": (XYZ, [CORNERS, "list uchar float texcoord"], TRIANGLE,
                                     [[[0, 1, 2], [0, 0, 1, 0, 0, 1]]], 3),
        "scalars it does not read": (["double x", "double y", "double z", "float quality"],
                                     ["int flags", "list int uint vertex_indices"], [v + [1] for v in TRIANGLE],
                                     [[7, [2, 1, 0]]], 3),
        "integer coordinates and a face of 255 corners": (["int x", "int y", "int z"], [CORNERS], TRIANGLE,
                                                           [[[0, 1, 2] * 85]], 255),
    }

    @pytest.mark.parametrize("fmt", FORMATS)
    @pytest.mark.parametrize("layout", READ)
    def test_layouts_the_reader_takes_load(self, tmp_path, fmt, layout):
        vertex, face, vertices, faces, corners = self.READ[layout]
        path = tmp_path / "mesh.ply"
        path.write_bytes(ply_file(fmt, vertex, face, vertices, faces))
        surface = VisualSurface()
        surface._createMesh(filename=str(path), scale=0)
        mesh = surface._getShapeSource().GetOutput()
        assert mesh.GetNumberOfPoints() >= 3 and mesh.GetNumberOfPolys() == 1
        assert mesh.GetCell(0).GetNumberOfPoints() == corners
        assert surface._getBounds() == pytest.approx([0, 1, 0, 1, 0, 0])
