import gc
import logging
import weakref

import numpy as np
import pytest
from helpers.cells import (ROBOT_CONFIG_BUILT, assert_same_cell, build_cell, needs_robot_config, objects, pose,
                             where)

from draxen.api import item_pb2, workspace_pb2
from halvorn import robot as robot_module
from halvorn.camera import Camera, RealsenseD435i
from halvorn.effector import Effector, RobotiqGripper2F85
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.item import CustomItem, Desk, Item
from halvorn.task import TaskRegion
from halvorn.workspace import Workspace

MAPS = ["robots", "effectors", "items", "cameras", "fiducials", "task_regions"]
WITH_AND_WITHOUT_ARM = [False, pytest.param(True, marks=needs_robot_config, id="with-arm")]


def map_sizes(message):
    return {name: len(getattr(message, name)) for name in MAPS if name in message.DESCRIPTOR.fields_by_name}


def test_an_empty_cell():
    workspace = Workspace()
    snapshot = workspace._getSnapshot()
    assert isinstance(snapshot, workspace_pb2.WorkspaceSnapshot)
    assert snapshot.config == workspace._getConfig() == workspace_pb2.WorkspaceConfig()
    assert snapshot.state == workspace._getState() == workspace_pb2.WorkspaceState()
    assert set(map_sizes(snapshot.state)) == set(MAPS) and not any(map_sizes(snapshot.state).values())
    origin = workspace._getOriginLink()
    workspace._setConfig(config=workspace_pb2.WorkspaceConfig())
    assert workspace._getOriginLink() is not origin and workspace._getSnapshot() == snapshot


@pytest.mark.parametrize("with_arm", WITH_AND_WITHOUT_ARM)
def test_a_cell_survives_its_snapshot(workspace, mesh_file, with_arm):
    build_cell(workspace, mesh_file, with_arm)
    snapshot = workspace._getSnapshot()
    expected = {"effectors": 2, "items": 2, "cameras": 2, "fiducials": 1, "task_regions": 1, "robots": 2 * with_arm}
    assert map_sizes(snapshot.config) == expected
    assert snapshot.config == workspace._getConfig() and snapshot.state == workspace._getState()

    copy = Workspace()
    copy._setSnapshot(snapshot=snapshot)
    assert_same_cell(copy, workspace)
    assert copy._getState() == snapshot.state
    # the copy's objects hang under its own origin link and find each other there
    box = copy.getItem("box")
    assert box._getBaseLink().parent() is copy._getOriginLink()
    assert box.getTaskRegions() == {"box/grasp": copy.getTaskRegion("box/grasp")}
    assert [o.primitive for o in box.getObstacles()] == [o.primitive for o in workspace.getItem("box").getObstacles()]
    assert copy.getCamera("d435i").getIntrinsics()._width() == 848
    if with_arm:
        arm = copy.getRobot("arm")
        assert arm.getEffector() is copy.getEffector("robotiq")
        assert sorted(copy.getToolFrames()) == ["flange", "pen", "tcp"]
        assert all(copy.getToolFrame(name)._getBaseLink().parent() is arm._interface_link for name in ("tcp", "flange"))

    # the messages are the cell as it was: moving an object afterwards changes none of them
    workspace.getCamera("d405").setBasePose(pose(9, 9, 9, 0, 0, 0))
    workspace.getEffector("hand").setPositions([0.0, 0.0])
    assert copy._getSnapshot() == snapshot != workspace._getSnapshot()


@needs_robot_config
def test_tool_frames_travel_inside_their_robot(workspace, mesh_file):
    build_cell(workspace, mesh_file, with_arm=True)
    config = workspace._getConfig()
    assert "tool_frames" not in config.DESCRIPTOR.fields_by_name
    assert sorted(config.robots["arm"].tool_frames) == ["flange", "tcp"]
    workspace._setConfig(config=config)
    arm = workspace.getRobot("arm")
    assert sorted(workspace.getToolFrames()) == ["flange", "pen", "tcp"]
    assert all(workspace.getToolFrame(name) is arm.getToolFrame(name) for name in ("tcp", "flange"))
    assert workspace._getConfig() == config


def test_entries_are_rebuilt_under_their_keys(workspace):
    config = workspace_pb2.WorkspaceConfig()
    config.items["bin"].custom_item.body.name = "something else"
    config.items["bin"].task_regions.append("bin/top")
    config.task_regions["bin/top"].pose.position.z = 0.2
    config.cameras["eye"].realsense_d435i.serial_number = "9"
    workspace._setConfig(config=config)
    item = workspace.getItem("bin")
    assert item.name() == "bin" and type(item) is CustomItem and workspace.getCamera("eye").name() == "eye"
    assert item.getTaskRegions() == {"bin/top": workspace.getTaskRegion("bin/top")}
    assert Item._getConfig(item).custom_item.body.name == "bin"


def test_kinds_are_rebuilt_in_their_order(workspace, mesh_file, monkeypatch):
    build_cell(workspace, mesh_file, with_arm=ROBOT_CONFIG_BUILT)
    config = workspace._getConfig()
    built = []
    classes = [TaskRegion, Effector, Item, Camera, Fiducial]
    if ROBOT_CONFIG_BUILT:
        classes.insert(2, robot_module.Robot)
    for cls in classes:
        factory = cls._CreateFromConfig

        def record(workspace, config, name, factory=factory, cls=cls):
            built.append(cls)
            return factory(workspace=workspace, config=config, name=name)

        monkeypatch.setattr(cls, "_CreateFromConfig", staticmethod(record))
    Workspace()._setConfig(config=config)
    assert [cls for i, cls in enumerate(built) if i == 0 or built[i - 1] is not cls] == classes


@pytest.mark.parametrize("field, missing_text", [
    ("robots", "Robot ghost not in Workspace"),
    ("effectors", "Effector ghost not in Workspace"),
    ("items", "Item ghost not in Workspace"),
    ("cameras", "Camera ghost not in Workspace"),
    ("fiducials", "Fiducial ghost not in Workspace"),
    ("task_regions", "TaskRegion ghost not in Workspace"),
])
def test_state_of_missing_objects_is_skipped_with_a_warning(workspace, mesh_file, caplog, field, missing_text):
    build_cell(workspace, mesh_file)
    before = {name: node.getBasePose().toVector() for table in objects(workspace) for name, node in table}
    state = workspace_pb2.WorkspaceState()
    getattr(state, field)["ghost"].base_pose.position.x = 5.0
    state.fiducials["tag"].base_pose.position.z = 2.0
    state.effectors["hand"].joint_positions.q.extend([0.02, 0.02])
    with caplog.at_level(logging.DEBUG):
        workspace._setState(state=state)
    assert [(r.levelname, r.getMessage()) for r in caplog.records] == [("WARNING", missing_text)]
    np.testing.assert_allclose(workspace.getFiducial("tag").getBasePose().toVector(), [0, 0, 2, 0, 0, 0])
    np.testing.assert_allclose(workspace.getEffector("hand").getPositions(), [0.02, 0.02])
    # every object the state leaves out stays where it was
    for table in objects(workspace):
        for name, node in table:
            if name not in ("tag", "hand"):
                np.testing.assert_array_equal(node.getBasePose().toVector(), before[name], err_msg=name)


def test_an_item_state_leaves_its_task_regions(workspace):
    item = Desk(workspace=workspace, name="desk")
    item.addTaskRegion(task_region=TaskRegion(workspace=workspace, name="top"))
    state = workspace_pb2.WorkspaceState()
    state.items["desk"].base_pose.position.x = 1.0
    workspace._setState(state=state)
    assert item.getBasePose().position()[0] == 1.0 and workspace.getTaskRegion("top").getBasePose().position()[0] == 0


def with_entry(field, key, fill):
    config = workspace_pb2.WorkspaceConfig()
    fill(getattr(config, field)[key])
    return config


def bad_mesh(entry):
    body = entry.custom_item.body
    body.materials.add(name="m")
    body.surfaces.add(material="m").mesh.filename = "/nowhere/missing.obj"


BAD_CONFIGS = [  # the entry, the error and its text
    (with_entry("items", "odd", lambda e: e.task_regions.append("x")), TypeError, "Unsupported item 'odd'"),
    (with_entry("cameras", "odd", lambda e: e.intrinsics.SetInParent()), TypeError, "Unsupported camera: odd"),
    (with_entry("fiducials", "odd", lambda e: None), TypeError, "Unsupported fiducial: odd"),
    (with_entry("effectors", "odd", lambda e: None), TypeError, "Unsupported effector: odd"),
    (with_entry("items", "odd", lambda e: e.custom_item.body.surfaces.add(material="none")), KeyError, "'none'"),
    (with_entry("items", "odd", bad_mesh), ValueError, "File '/nowhere/missing.obj' not found"),
]


def assert_cell_kept(workspace, origin, tables, snapshot):
    assert workspace._getOriginLink() is origin
    assert objects(workspace) == tables and workspace._getSnapshot() == snapshot


@pytest.mark.parametrize("bad, error, text", BAD_CONFIGS)
@pytest.mark.parametrize("through", ["_setConfig", "_setSnapshot"])
def test_a_failed_rebuild_keeps_the_previous_cell(workspace, mesh_file, bad, error, text, through):
    build_cell(workspace, mesh_file)
    origin, tables, snapshot = workspace._getOriginLink(), objects(workspace), workspace._getSnapshot()
    # a good cell around the bad entry: the entries built before it are dropped again
    config = workspace._getConfig()
    for field, entries in bad.ListFields():
        for key, entry in entries.items():
            getattr(config, field.name)[key].CopyFrom(entry)
    if through == "_setConfig":
        call = lambda: workspace._setConfig(config=config)
    else:
        bad_snapshot = workspace_pb2.WorkspaceSnapshot(config=config, state=snapshot.state)
        call = lambda: workspace._setSnapshot(snapshot=bad_snapshot)
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
    assert_cell_kept(workspace, origin, tables, snapshot)
    # the kept cell is whole: its objects still find each other and can be replaced
    assert workspace.getItem("box").getTaskRegions() == {"box/grasp": workspace.getTaskRegion("box/grasp")}
    workspace._setSnapshot(snapshot=snapshot)
    assert_same_cell(workspace, build_cell(Workspace(), mesh_file))


def test_what_a_failed_rebuild_built_is_freed(workspace, monkeypatch):
    built = []
    factory = Item._CreateFromConfig

    def record(workspace, config, name):
        built.append(weakref.ref(factory(workspace=workspace, config=config, name=name)))
        return built[-1]()

    monkeypatch.setattr(Item, "_CreateFromConfig", staticmethod(record))
    config = workspace_pb2.WorkspaceConfig()
    config.items["crate"].custom_item.SetInParent()
    config.fiducials["odd"].SetInParent()
    with pytest.raises(TypeError):
        workspace._setConfig(config=config)
    gc.collect()
    assert len(built) == 1 and built[0]() is None


@needs_robot_config
def test_a_tool_frame_name_taken_twice_keeps_the_previous_cell(workspace, mesh_file):
    build_cell(workspace, mesh_file, with_arm=True)
    origin, tables, snapshot = workspace._getOriginLink(), objects(workspace), workspace._getSnapshot()
    config = workspace._getConfig()
    config.robots["arm2"].CopyFrom(config.robots["arm"])
    config.robots["arm2"].effector = ""
    with pytest.raises(NameError, match="'tcp'|'flange'"):
        workspace._setConfig(config=config)
    assert_cell_kept(workspace, origin, tables, snapshot)


def test_a_state_that_fails_undoes_the_snapshot(workspace, mesh_file):
    build_cell(workspace, mesh_file)
    origin, tables, snapshot = workspace._getOriginLink(), objects(workspace), workspace._getSnapshot()
    other = Workspace()
    RobotiqGripper2F85(workspace=other, name="solo")
    bad = other._getSnapshot()
    bad.state.effectors["solo"].joint_positions.q.extend([0.01, 0.02, 0.03])
    with pytest.raises(AssertionError):
        workspace._setSnapshot(snapshot=bad)
    assert_cell_kept(workspace, origin, tables, snapshot)


@pytest.mark.parametrize("make, text", [
    (lambda ws: type("Crate", (CustomItem,), {})(workspace=ws, name="crate"), "Unsupported item 'crate'"),
    (lambda ws: type("Eye", (RealsenseD435i,), {})(workspace=ws, name="eye"), "Unsupported camera: eye"),
    (lambda ws: type("Tag", (VisualMarker,), {})(workspace=ws, name="tag2"), "Unsupported fiducial: tag2"),
    (lambda ws: type("Jaw", (RobotiqGripper2F85,), {})(workspace=ws, name="jaw"), "Unsupported effector: jaw"),
    pytest.param(lambda ws: type("Arm", (robot_module.UR5eRobot,), {})(workspace=ws, name="arm"),
                 "Unsupported robot: arm", marks=needs_robot_config, id="robot"),
])
def test_a_class_its_kind_does_not_know_has_no_configuration(workspace, make, text):
    Desk(workspace=workspace, name="desk")
    make(workspace)
    for read in (workspace._getConfig, workspace._getSnapshot):
        with pytest.raises(TypeError) as error:
            read()
        assert str(error.value) == text
    # its state is still written
    state = workspace._getState()
    assert sum(len(getattr(state, field)) for field in MAPS) == 2


@pytest.mark.parametrize("method, argument, wrong, expected", [
    ("_setConfig", "config", workspace_pb2.WorkspaceState(), "workspace_pb2.WorkspaceConfig"),
    ("_setState", "state", {"items": {}}, "workspace_pb2.WorkspaceState"),
    ("_setSnapshot", "snapshot", workspace_pb2.WorkspaceConfig(), "workspace_pb2.WorkspaceSnapshot"),
    ("_setConfig", "config", item_pb2.ItemConfig(), "workspace_pb2.WorkspaceConfig"),
])
def test_messages_of_another_type_are_refused(workspace, method, argument, wrong, expected):
    desk = Desk(workspace=workspace, name="desk")
    with pytest.raises(TypeError) as error:
        getattr(workspace, method)(**{argument: wrong})
    assert str(error.value) == f"{method}() expects a {expected}, not {type(wrong).__name__}"
    assert workspace.getItem("desk") is desk


def test_a_workspace_subclass_is_asked(workspace, mesh_file):
    calls = []

    class Cell(Workspace):
        def _setConfig(self, config):
            calls.append("config")
            super()._setConfig(config=config)

        def _setState(self, state):
            calls.append("state")
            super()._setState(state=state)

        def getItems(self):
            return [name for name in super().getItems() if name != "desk"]

    snapshot = build_cell(Cell(), mesh_file)._getSnapshot()
    assert "desk" not in snapshot.config.items and "desk" in snapshot.state.items
    cell = Cell()
    cell._setSnapshot(snapshot=snapshot)
    assert calls == ["config", "state"]


def refuse_state(workspace, state):
    def refused(state):
        raise RuntimeError("refused")
    tag = workspace.getFiducial("tag")
    tag._setState = refused  # what the workspace calls
    return lambda: vars(tag).pop("_setState")


def keep_a_stale_region_name(workspace, state):
    names = workspace.getItem("box")._task_region_names
    names.add("gone")
    return lambda: names.discard("gone")


def drop_a_position(workspace, state):
    state.robots["custom"].joint_positions.q.pop()


def add_a_position(workspace, state):
    state.effectors["hand"].joint_positions.q.append(0.0)


@needs_robot_config
@pytest.mark.parametrize("spoil, error, text", [
    (drop_a_position, ValueError, "Chain expected 6 positions, 5"),
    (add_a_position, ValueError, "Chain expected 2 positions, 3"),
    (keep_a_stale_region_name, NameError, "'gone'"),
    (refuse_state, RuntimeError, "refused"),
])
def test_a_state_that_fails_changes_nothing(workspace, mesh_file, spoil, error, text):
    build_cell(workspace, mesh_file, with_arm=True)
    arm, box = workspace.getRobot("arm"), workspace.getItem("box")
    arm._attachGraspedItem(item=box)  # moves with the arm's joints, then by its own entry
    # Every object named, every one moved: the entries applied before the failing one come back.
    good = workspace._getState()
    for field in MAPS:
        for entry in getattr(good, field).values():
            entry.base_pose.position.x += 0.25
            if hasattr(entry, "joint_positions"):
                entry.joint_positions.q[:] = [q + 0.01 for q in entry.joint_positions.q]
    state = workspace_pb2.WorkspaceState()
    state.CopyFrom(good)
    mend = spoil(workspace, state)  # the message, or an object (then mend() puts it right)
    origin, tables, snapshot = workspace._getOriginLink(), objects(workspace), workspace._getSnapshot()
    places = {name: where(node) for table in tables for name, node in table}
    with pytest.raises(error, match=text):
        workspace._setState(state=state)
    assert_cell_kept(workspace, origin, tables, snapshot)
    for table in objects(workspace):
        for name, node in table:
            np.testing.assert_array_equal(where(node), places[name], err_msg=name)
    if mend is not None:
        mend()
    workspace._setState(state=good)
    assert workspace._getState() == good
