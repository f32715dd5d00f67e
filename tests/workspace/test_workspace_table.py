import csv
import logging
import os

import numpy as np
import pytest
from transforms3d.euler import euler2mat

from halvorn.item import CustomItem, Desk
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.shape import Box, Capsule, Cylinder, Obstacle, Sphere
from halvorn.task import TaskRegion
from halvorn.workspace import Workspace

POSE_COLUMNS = ["PosX", "PosY", "PosZ", "RotXX", "RotXY", "RotXZ", "RotYX", "RotYY", "RotYZ", "RotZX", "RotZY", "RotZZ"]
COLUMNS = ["Type", "Name", "Parent", *POSE_COLUMNS, "SizeX", "SizeY", "SizeZ", "Radius", "Height", "Filename",
           "Scale", "Red", "Green", "Blue"]
ROTATION = euler2mat(0.3, -0.2, 1.1)
MESH_MATERIAL = Material(base_rgb=[0.2, 0.4, 0.6], metallic_coefficient=0.2, roughness_coefficient=0.4,
                         coat_strength=1.0, coat_roughness=0.9, coat_rgb=[1, 1, 1], base_ior=1.5, coat_ior=2.2)


def row(type, name="", parent="", position=(0, 0, 0), rotation=np.eye(3), **cells):
    values = dict(zip(POSE_COLUMNS, [*position, *np.asarray(rotation).ravel()]))
    return {"Type": type, "Name": name, "Parent": parent, **{k: repr(float(v)) for k, v in values.items()}, **cells}


def write_table(folder, rows, columns=COLUMNS, name="cell.csv"):
    with open(os.path.join(folder, name), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=columns, extrasaction="ignore")
        writer.writeheader()
        writer.writerows(rows)
    return name


def info_lines(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]


def poses_equal(pose, position, rotation):
    return np.allclose(pose.position(), position, atol=1e-12) and np.allclose(pose.rotation(), rotation, atol=1e-12)


def every_row_type(mesh_cell):
    return [
        row("Box", parent="007", position=(0, 0, 0.1), SizeX="0.1", SizeY="0.2", SizeZ="0.3"),
        row("CustomItem", name="007", position=(1, 2, 3), rotation=ROTATION, Parent="ignored", SizeX="x"),
        row("Sphere", parent="007", position=(0.1, 0, 0), Radius="0.05"),
        row("Cylinder", parent="007", Radius="0.02", Height="0.3"),
        row("Capsule", parent="007", rotation=ROTATION, Radius="0.01", Height="0.1"),
        row("Mesh", parent="007", position=(0, 0.2, 0), Filename=mesh_cell, Scale="2", Red="0.2", Green="0.4",
            Blue="0.6"),
        row("TaskRegion", name="grasp", parent="007", position=(0, 0, 0.25), rotation=ROTATION),
        row("CustomItem", name="1e3"),
    ]


@pytest.mark.parametrize("mesh_cell", ["C:\\meshes\\triangle.obj", "/far/away/triangle.obj", "sub/../triangle.obj",
                                       "triangle.obj"])
def test_a_table_with_every_row_type(workspace, tmp_path, mesh_file, caplog, mesh_cell):
    name = write_table(tmp_path, every_row_type(mesh_cell))
    with caplog.at_level(logging.INFO):
        assert workspace.loadHalvornTableCsv(filename=name, path=str(tmp_path)) is None
    assert info_lines(caplog) == [f"Adding {kind} to Item" for kind in
                                  ("Box", "Sphere", "Cylinder", "Capsule", "Mesh", "TaskRegion")]
    assert workspace.getItems() == ["007", "1e3"] and workspace.getTaskRegions() == ["007/grasp"]
    item = workspace.getItem("007")
    assert type(item) is CustomItem
    assert poses_equal(item.getBasePose(), [1, 2, 3], ROTATION)
    obstacles = item.getObstacles()
    assert [o.primitive for o in obstacles] == [Box(x=0.1, y=0.2, z=0.3), Sphere(radius=0.05),
                                                Cylinder(radius=0.02, height=0.3), Capsule(radius=0.01, height=0.1)]
    assert poses_equal(obstacles[0].pose, [0, 0, 0.1], np.eye(3))
    assert poses_equal(obstacles[3].pose, [0, 0, 0], ROTATION)
    assert all(o._getBaseLink().parent() is item._getBaseLink() for o in obstacles)
    [surface] = item.getSurfaces()
    assert (surface.mesh.filename, surface.mesh.scale) == (mesh_file, 2.0)
    assert surface.material == MESH_MATERIAL and poses_equal(surface.pose, [0, 0.2, 0], np.eye(3))
    region = workspace.getTaskRegion("007/grasp")
    assert item.getTaskRegions() == {"007/grasp": region}
    assert poses_equal(region.getRelativePose(), [0, 0, 0.25], ROTATION)
    assert poses_equal(region.getBasePose(), [1, 2, 3], ROTATION)
    assert not region.getLowerBound().toVector().any() and not region.getUpperBound().toVector().any()


def test_a_second_load_fails_at_its_first_item(workspace, tmp_path, mesh_file):
    name = write_table(tmp_path, every_row_type("triangle.obj"))
    workspace.loadHalvornTableCsv(name, str(tmp_path))
    snapshot = workspace._getSnapshot()
    with pytest.raises(NameError, match="'007'"):
        workspace.loadHalvornTableCsv(name, str(tmp_path))
    assert workspace._getSnapshot() == snapshot


@pytest.mark.parametrize("path", [None, ""])
def test_where_the_table_and_its_meshes_are_read(workspace, tmp_path, mesh_file, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    cell = mesh_file if path is None else "C:\\any\\triangle.obj"
    write_table(tmp_path, [row("CustomItem", name="a"), row("Mesh", parent="a", Filename=cell, Scale="1", Red="0",
                                                              Green="0", Blue="0")])
    workspace.loadHalvornTableCsv(str(tmp_path / "cell.csv") if path is None else "cell.csv", path)
    assert workspace.getItem("a").getSurfaces()[0].mesh.filename == (mesh_file if path is None else "triangle.obj")


def test_rows_attach_to_items_already_there(workspace, tmp_path):
    crate, desk = CustomItem(workspace=workspace, name="crate"), Desk(workspace=workspace, name="desk")
    desk.setBasePose(pose=Pose(position=[0, 0, 0.7]))
    name = write_table(tmp_path, [row("Box", parent="crate", SizeX="1", SizeY="1", SizeZ="1"),
                                  row("TaskRegion", name="top", parent="desk", position=(0, 0, 0.1))])
    workspace.loadHalvornTableCsv(name, str(tmp_path))
    assert len(crate.getObstacles()) == 1 and desk.getTaskRegions() == {"desk/top": workspace.getTaskRegion("desk/top")}
    np.testing.assert_allclose(workspace.getTaskRegion("desk/top").getTaskPose().position(), [0, 0, 0.8])


def test_names_stay_text(workspace, tmp_path):
    names = ["007", "1.50", "NA", "nan", "True", "-0"]
    rows = [row("CustomItem", name=n) for n in names] + [row("TaskRegion", name="00", parent=n) for n in names]
    workspace.loadHalvornTableCsv(write_table(tmp_path, rows), str(tmp_path))
    assert workspace.getItems() == names and workspace.getTaskRegions() == [f"{n}/00" for n in names]


def test_rows_of_no_known_type_add_nothing(workspace, tmp_path, caplog):
    CustomItem(workspace=workspace, name="a")
    rows = [row("box", parent="a", SizeX="1", SizeY="1", SizeZ="1"), row("Wall", parent="a"), row(" Box", parent="a")]
    before = workspace._getSnapshot()
    with caplog.at_level(logging.DEBUG):
        workspace.loadHalvornTableCsv(write_table(tmp_path, rows), str(tmp_path))
        workspace.loadHalvornTableCsv(write_table(tmp_path, [], name="empty.csv"), str(tmp_path))
    assert workspace._getSnapshot() == before and info_lines(caplog) == []
    with pytest.raises(NameError, match="^No item named 'b'$"):
        workspace.loadHalvornTableCsv(write_table(tmp_path, [row("Wall", parent="b")]), str(tmp_path))


def test_two_mesh_rows_get_two_materials(workspace, tmp_path, mesh_file):
    mesh = dict(Filename="triangle.obj", Scale="1", Red="0.2", Green="0.4", Blue="0.6")
    rows = [row("CustomItem", name="a"), row("Mesh", parent="a", **mesh), row("Mesh", parent="a", **mesh)]
    workspace.loadHalvornTableCsv(write_table(tmp_path, rows), str(tmp_path))
    first, second = (s.material for s in workspace.getItem("a").getSurfaces())
    assert first == second == MESH_MATERIAL and first is not second


MESH_CELLS = dict(Filename="triangle.obj", Scale="1", Red="1", Green="1", Blue="1")
SIZES = {"SizeX": "1", "SizeY": "1", "SizeZ": "1", "Radius": "1", "Height": "1"}
FULL_ROW = {**SIZES, **MESH_CELLS, "Name": "n", "Parent": "a"}


def load_with_bad_row(workspace, folder, type, column, cell):
    """A good item and box, then a row of type whose column holds cell (None: the table lacks it)."""
    bad = {**row(type, **FULL_ROW), **({} if cell is None else {column: cell})}
    columns = [c for c in COLUMNS if cell is not None or c != column]
    rows = [row("CustomItem", name="a"), row("Box", parent="a", **FULL_ROW), bad]
    workspace.loadHalvornTableCsv(write_table(folder, rows, columns), str(folder))


@pytest.mark.parametrize("type, column", [
    ("Box", "SizeZ"), ("Sphere", "Radius"), ("Cylinder", "Height"), ("Capsule", "Radius"), ("Mesh", "Filename"),
    ("Mesh", "Scale"), ("Mesh", "Blue"), ("TaskRegion", "Name"), ("CustomItem", "Name"), ("CustomItem", "RotZY"),
    ("Wall", "Parent"), ("Sphere", "PosX")])
def test_a_column_a_row_needs(workspace, tmp_path, type, column):
    with pytest.raises(KeyError) as raised:
        load_with_bad_row(workspace, tmp_path, type, column, None)
    assert raised.value.args == (column,)
    # the table is read whole before anything is added
    assert workspace.getItems() == [] and workspace.getTaskRegions() == []


@pytest.mark.parametrize("type, column, cell, text", [
    ("CustomItem", "Name", "", "is empty"),
    ("TaskRegion", "Parent", "", "is empty"),
    ("Mesh", "Filename", "", "is empty"),
    ("Box", "SizeX", "", "is empty"),
    ("Box", "SizeX", "inf", "is not a finite number ('inf')"),
    ("Cylinder", "Height", "-inf", "is not a finite number ('-inf')"),
    ("Mesh", "Scale", "nan", "is not a finite number ('nan')"),
    ("Mesh", "Red", "one", "is not a number ('one')"),
    ("CustomItem", "RotXX", "1,0", "is not a number ('1,0')"),
    ("TaskRegion", "PosY", " ", "is not a number (' ')"),
])
def test_a_cell_a_row_needs(workspace, tmp_path, type, column, cell, text):
    with pytest.raises(ValueError) as raised:
        load_with_bad_row(workspace, tmp_path, type, column, cell)
    assert str(raised.value) == f"Row 3 of the workspace table: cell '{column}' {text}"
    assert workspace.getItems() == [] and workspace.getTaskRegions() == []


def test_cells_a_row_does_not_need(workspace, tmp_path):
    rows = [row("CustomItem", name="a", Parent="", SizeX="inf", Filename="../../x"),
            row("TaskRegion", name="t", parent="a", Radius="none", Filename="")]
    columns = [c for c in COLUMNS if c not in ("Height", "Scale")]
    workspace.loadHalvornTableCsv(write_table(tmp_path, rows, columns), str(tmp_path))
    assert workspace.getTaskRegions() == ["a/t"]
    with pytest.raises(KeyError, match="Type"):
        workspace.loadHalvornTableCsv(write_table(tmp_path, rows, COLUMNS[1:]), str(tmp_path))


@pytest.mark.parametrize("cell", ["..", "C:\\meshes\\..", "meshes/.", "meshes/", "."])
def test_a_mesh_cell_never_leaves_the_folder(workspace, tmp_path, cell):
    rows = [row("CustomItem", name="a"), row("Mesh", parent="a", **{**MESH_CELLS, "Filename": cell})]
    with pytest.raises(ValueError) as raised:
        workspace.loadHalvornTableCsv(write_table(tmp_path, rows), str(tmp_path))
    assert str(raised.value) == f"Row 2 of the workspace table: cell 'Filename' names no file in the folder ('{cell}')"
    assert workspace.getItems() == []


@pytest.mark.parametrize("rows, error, text", [
    ([row("Box", parent="ghost", **SIZES)], NameError, "No item named 'ghost'"),
    ([row("Box", parent="desk", **SIZES)], AttributeError, None),
    ([row("Mesh", parent="desk", **MESH_CELLS)], AttributeError, None),
    ([row("CustomItem", name="desk")], NameError, "Name 'desk' is already taken"),
    ([row("CustomItem", name="a"), row("TaskRegion", name="t", parent="a"), row("TaskRegion", name="t", parent="a")],
     NameError, "Name 'a/t' is already taken"),
    ([row("Sphere", parent="desk", rotation=np.ones((3, 3)), Radius="1")], ValueError, None),
])
def test_rows_that_fail(workspace, tmp_path, mesh_file, rows, error, text):
    Desk(workspace=workspace, name="desk")
    with pytest.raises(error) as raised:
        workspace.loadHalvornTableCsv(write_table(tmp_path, rows), str(tmp_path))
    if text is not None:
        assert str(raised.value) == text


def test_a_table_that_cannot_be_read(workspace, tmp_path):
    with pytest.raises(FileNotFoundError):
        workspace.loadHalvornTableCsv("missing.csv", str(tmp_path))
    assert workspace.getItems() == []


def held(workspace):
    """What a load adds to, by identity: the tables, the links under the origin, and each item's
    children, obstacles, surfaces, region names and the links under its base link."""
    items = [workspace.getItem(name) for name in workspace.getItems()]
    regions = [workspace.getTaskRegion(name) for name in workspace.getTaskRegions()]
    parts = [items, regions, workspace._getOriginLink().children()]
    for item in items:
        parts += [item._getChildren(), item._getBaseLink().children(), sorted(item._task_region_names)]
        if isinstance(item, CustomItem):
            parts += [item.getObstacles(), item.getSurfaces()]
    return [list(part) for part in parts]


def assert_holds(workspace, before):
    now = held(workspace)
    assert len(now) == len(before)
    for part, old in zip(now, before):
        assert len(part) == len(old) and all(a is b for a, b in zip(part, old))


# Rows that build on items made by the table and on items already there (every kind of addition).
GOOD_ROWS = [
    row("CustomItem", name="a", position=(1, 0, 0)),
    row("Box", parent="a", **SIZES),
    row("Box", parent="crate", **SIZES),
    row("Mesh", parent="crate", **MESH_CELLS),
    row("TaskRegion", name="top", parent="desk", position=(0, 0, 0.1)),
    row("TaskRegion", name="t", parent="a"),
    row("Sphere", parent="crate", **SIZES),
]
NOT_A_ROTATION = np.ones((3, 3))


@pytest.mark.parametrize("bad, error, text", [
    (row("CustomItem", name="desk"), NameError, "Name 'desk' is already taken"),
    (row("CustomItem", name="b", rotation=NOT_A_ROTATION), ValueError, None),
    (row("TaskRegion", name="old", parent="desk"), NameError, "Name 'desk/old' is already taken"),
    (row("Box", parent="ghost", **SIZES), NameError, "No item named 'ghost'"),
    (row("Sphere", parent="crate", rotation=NOT_A_ROTATION, **SIZES), ValueError, None),
    (row("Mesh", parent="a", **{**MESH_CELLS, "Filename": "missing.obj"}), ValueError, "not found"),
    (row("Mesh", parent="crate", **{**MESH_CELLS, "Filename": "broken.obj"}), ValueError, "holds no points"),
    (row("Capsule", parent="desk", **SIZES), AttributeError, None),
], ids=["item name taken", "item rotation", "region name taken", "missing parent", "shape rotation",
        "missing mesh", "unreadable mesh", "parent not custom"])
def test_a_row_that_fails_takes_back_the_whole_load(workspace, tmp_path, mesh_file, bad, error, text):
    (tmp_path / "broken.obj").write_text("not a mesh\n")
    crate, desk = CustomItem(workspace=workspace, name="crate"), Desk(workspace=workspace, name="desk")
    crate.addObstacle(obstacle=Obstacle(primitive=Box(x=1, y=1, z=1)))
    desk.setBasePose(pose=Pose(position=[0, 0, 0.7]))
    desk.addTaskRegion(task_region=TaskRegion(workspace=workspace, name="desk/old"))
    # Joining the desk moves its regions to its base pose: a failed load puts this one back.
    workspace.getTaskRegion("desk/old").setBasePose(pose=Pose(position=[5, 5, 5]))
    snapshot, before = workspace._getSnapshot(), held(workspace)
    with pytest.raises(error) as raised:
        workspace.loadHalvornTableCsv(write_table(tmp_path, [*GOOD_ROWS, bad]), str(tmp_path))
    assert text is None or text in str(raised.value)
    assert workspace._getSnapshot() == snapshot
    assert_holds(workspace, before)
    workspace.loadHalvornTableCsv(write_table(tmp_path, GOOD_ROWS), str(tmp_path))
    assert workspace.getItems() == ["crate", "desk", "a"]
    assert workspace.getTaskRegions() == ["desk/old", "desk/top", "a/t"]
    assert len(crate.getObstacles()) == 3 and len(crate.getSurfaces()) == 1 and len(crate._getChildren()) == 4
