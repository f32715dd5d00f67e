import contextlib
import json
import logging
import os
import resource
import signal

import numpy as np
import pytest
from google.protobuf import json_format
from helpers.cells import ROBOT_CONFIG_BUILT, assert_same_cell, build_cell

from draxen.api import project_pb2
from halvorn import constants
from halvorn._version import __version__
from halvorn.behavior import (Action, Behavior, GenerateTargetPoses, RepeatRoutine, ScrewAlongLastAxis,
                              SequenceRoutine, SleepRoutine, TerminationCriteria)
from halvorn.pose import Pose
from halvorn.probability import Uniform
from halvorn.project import Project
from halvorn.variable import JointPositionTarget, MixtureTarget, MotionLimits, PoseGenerator, TaskRegionTarget

EXT = constants.HV_PROJECT_FILE_EXT


def build_project(mesh_file):
    """A cell of every kind, variables of every kind and two programs with nested routines."""
    project = Project()
    build_cell(project.workspace(), mesh_file, with_arm=ROBOT_CONFIG_BUILT)
    MotionLimits(project, "slow", joint_velocity=[0.5] * 6, joint_acceleration=[1.0] * 6)
    JointPositionTarget(project, "home", joint_positions=Uniform(lower=[0.0] * 6, upper=[0.1] * 6))
    TaskRegionTarget(project, "grasp", pose_generator=PoseGenerator(project, task_region="box/grasp",
                                                                    offset_pose=Pose.CreateFromVector([0, 0, 0.1, 0, 0, 0])))
    MixtureTarget(project, "either", target_generators=["home", "grasp"], weights=[0.3, 0.7])
    main = SequenceRoutine(project, "main", allow_failure=True)
    main.addBehavior(SleepRoutine(project, "settle", duration_s=0.5))
    repeat = RepeatRoutine(project, "three times", repetitions=3)
    inner = SequenceRoutine(project, "inner")
    inner.addBehavior(GenerateTargetPoses(project, "propose", robot="arm", tool="tcp", num_proposals=40,
                                          target_generator="grasp"))
    inner.addBehavior(ScrewAlongLastAxis(project, "screw", robot="arm", tool="tcp", displacement=0.01,
                                         num_rotations=2.5, clockwise=True, motion_limits="slow",
                                         termination=TerminationCriteria(timeout_window_s=4.0)))
    repeat.setBehavior(inner)
    main.addBehavior(repeat)
    project.addProgram(SleepRoutine(project, "idle", duration_s=2.0))
    project.addProgram(main)  # programs load in the order of their names
    return project


@pytest.fixture
def project(mesh_file):
    return build_project(mesh_file)


def small_project(mesh_file):
    """One object in each table of the cell and of the variables, one program: every message map
    then has at most one entry, so its text has one order only."""
    project = Project()
    ws = project.workspace()
    if ROBOT_CONFIG_BUILT:
        from halvorn.effector import RobotiqGripper2F85
        from halvorn.robot import UR5eRobot
        from halvorn.tool import ToolFrame
        arm = UR5eRobot(workspace=ws, name="arm")
        arm.addToolFrame(tool_frame=ToolFrame(workspace=ws, name="tcp", pose=Pose.CreateFromVector([0, 0, 0.15, 0, 0, 0])))
        arm.setEffector(effector=RobotiqGripper2F85(workspace=ws, name="gripper"))
        arm.setBasePose(Pose.CreateFromVector([0.1, 0.2, 0.8, 0, 0, 1.0]))
        arm.setPositions([0.1, -1.2, 1.0, -0.4, 0.5, 0.6])
    from halvorn.camera import RealsenseD435i
    from halvorn.fiducial import VisualMarker
    from halvorn.item import CustomItem
    from halvorn.task import TaskRegion
    box = CustomItem(workspace=ws, name="box")
    box.addTaskRegion(task_region=TaskRegion(workspace=ws, name="box/grasp", pose=Pose.CreateFromVector([0, 0, 0.3, 3.0, 0, 0])))
    box.setBasePose(pose=Pose.CreateFromVector([0.5, 0.0, 0.02, 0, 0, 1.0]))
    RealsenseD435i(workspace=ws, name="cam").setBasePose(Pose.CreateFromVector([1.0, 0, 1.5, 0, 1.5, 0]))
    VisualMarker(workspace=ws, name="tag", tag_id=3).setBasePose(Pose.CreateFromVector([0.3, 0.3, 0, 0, 0, -0.7]))
    MotionLimits(project, "slow", joint_velocity=[0.5] * 6, joint_acceleration=[1.0] * 6)
    TaskRegionTarget(project, "grasp", pose_generator=PoseGenerator(project, task_region="box/grasp"))
    main = SequenceRoutine(project, "main")
    main.addBehavior(ScrewAlongLastAxis(project, "screw", robot="arm", tool="tcp", num_rotations=2.5,
                                        motion_limits="slow"))
    main.addBehavior(SleepRoutine(project, "idle", duration_s=2.0))
    project.addProgram(main)
    return project


@pytest.fixture
def folder(tmp_path):
    """An empty folder for project files."""
    path = tmp_path / "files"
    path.mkdir()
    return path


def program_configs(project):
    return {key: Behavior._getConfig(program) for key, program in project.programs().items()}


def held(project):
    """What the project holds, by identity, and its text."""
    return (project.workspace(), project.variables(), project.programs(), project.system(),
            dict(project.programs()), str(project))


def assert_holds(project, before):
    now = held(project)
    assert all(a is b for a, b in zip(now[:4], before[:4])) and now[4:] == before[4:]


def write(path, data):
    path.write_text(data if isinstance(data, str) else json.dumps(data))
    return str(path)


def test_a_saved_project_loads_back_the_same(mesh_file, folder):
    project = small_project(mesh_file)
    file = folder / f"cell{EXT}"
    project.save(str(file))
    assert file.read_text() == json_format.MessageToJson(project._getSnapshot())
    copy = Project()
    copy.load(str(file))
    assert str(copy) == str(project) and copy._getSnapshot() == project._getSnapshot()
    assert_same_cell(copy.workspace(), project.workspace())


def test_a_saved_cell_of_every_kind_loads_back_the_same(project, folder):
    file = str(folder / f"cell{EXT}")
    project.save(file)
    copy = Project()
    copy.load(file)
    assert set(copy.programs()) == {"main", "idle"} and program_configs(copy) == program_configs(project)
    assert [(n, b.type()) for n, b in copy.behaviors().items()] == [(n, b.type()) for n, b in project.behaviors().items()]
    assert copy.variables()._getConfig() == project.variables()._getConfig()
    assert_same_cell(copy.workspace(), project.workspace())
    assert copy._getSnapshot() == project._getSnapshot()
    # The rebuilt objects belong to the loading project.
    assert all(b._project is copy for b in copy.behaviors().values())
    assert all(v._project is copy for v in copy.variables()._variables.values())


def test_the_file_is_the_json_form_of_the_snapshot(project, folder, monkeypatch):
    made = []

    def recording(*args, **kwargs):
        made.append((args, kwargs, json_format_to_json(*args, **kwargs)))
        return made[-1][2]

    json_format_to_json = json_format.MessageToJson
    monkeypatch.setattr(json_format, "MessageToJson", recording)
    file = folder / f"cell{EXT}"
    project.save(str(file))
    [(args, kwargs, text)] = made
    assert kwargs == {} and len(args) == 1 and args[0] == project._getSnapshot()  # the defaults
    assert json.loads(file.read_text()) == json.loads(text)  # its maps in the order of their keys
    data = json.loads(text)
    assert data["version"] == __version__ and set(data["behaviors"]) == {"main", "idle"}


def map_orders(data):
    """The keys of every map of a project file's JSON, in file order."""
    maps = [data["behaviors"], *data["variables"].values()]
    for part in ("config", "state"):
        maps += data["workspace"][part].values()
    maps += [robot["toolFrames"] for robot in data["workspace"]["config"]["robots"].values() if "toolFrames" in robot]
    return [list(entries) for entries in maps]


def test_a_project_saves_the_same_file_every_time(project, folder):
    texts = []
    for i in range(3):
        project.save(str(folder / f"cell{i}{EXT}"))
        texts.append((folder / f"cell{i}{EXT}").read_text())
    assert texts[1:] == texts[:2]
    orders = map_orders(json.loads(texts[0]))
    assert len(orders) >= 10 and max(len(keys) for keys in orders) > 1
    assert all(keys == sorted(keys) for keys in orders)


def test_the_snapshot_is_a_copy(project):
    snapshot = project._getSnapshot()
    kept = project_pb2.ProjectSnapshot()
    kept.CopyFrom(snapshot)
    project.programs()["idle"]._duration_s(9.0)
    project.workspace().getItem("box").setBasePose(pose=Pose())
    assert snapshot == kept and project._getSnapshot() != kept
    copy = Project()
    copy._setSnapshot(snapshot)
    snapshot.behaviors["idle"].sleep_routine.duration_s = 1.0
    assert copy.programs()["idle"]._duration_s() == 2.0


def test_an_empty_project_file(tmp_path):
    file = tmp_path / f"empty{EXT}"
    Project().save(str(file))
    data = json.loads(file.read_text())
    assert data["version"] == __version__ and "behaviors" not in data
    copy = Project()
    copy.load(str(file))
    assert str(copy) == str(Project())


def test_save_makes_missing_folders_only(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    Project().save(f"bare{EXT}")
    assert sorted(os.listdir(tmp_path)) == [f"bare{EXT}"]
    Project().save(os.path.join("a", "b", f"deep{EXT}"))
    assert os.listdir(tmp_path / "a" / "b") == [f"deep{EXT}"]
    upper = str(tmp_path / f"upper{EXT.upper()}")
    Project().save(upper)
    Project().load(upper)


@pytest.mark.parametrize("name", ["cell.json", "cell", f"cell{EXT}.bak"])
def test_save_refuses_another_extension(tmp_path, name):
    with pytest.raises(AssertionError):
        Project().save(str(tmp_path / "new" / name))
    assert os.listdir(tmp_path) == []


def test_a_program_is_named_by_its_key(tmp_path):
    data = {"behaviors": {"K": {"name": "other", "sleepRoutine": {"durationS": 1.5}}}}
    project = Project()
    project.load(write(tmp_path / f"k{EXT}", data))  # no version: read like any other
    assert list(project.programs()) == ["K"] and project.programs()["K"].name() == "K"
    assert project.programs()["K"]._duration_s() == 1.5


def test_an_unknown_kind_is_left_out_with_a_warning(tmp_path, caplog):
    data = {"behaviors": {"odd": {"name": "odd"}, "idle": {"name": "idle", "sleepRoutine": {}},
                          "main": {"name": "main", "sequenceRoutine": {"behaviors": [{"name": "gone"}]}}}}
    project = Project()
    with caplog.at_level(logging.WARNING):
        project.load(write(tmp_path / f"odd{EXT}", data))
    assert list(project.programs()) == ["idle", "main"] and None not in project.programs().values()
    assert "Unknown behavior: 'odd'" in caplog.messages and "Unknown behavior: 'gone'" in caplog.messages
    assert project.programs()["main"]._behaviors() == []
    project.save(str(tmp_path / f"again{EXT}"))


# Files that cannot be loaded: (file name, content or None for no file, the error).
BAD_FILES = {
    "missing": (f"missing{EXT}", None, AssertionError),
    "extension": ("cell.json", {}, AssertionError),
    "folder": (f"folder{EXT}", "dir", OSError),
    "not json": (f"bad{EXT}", "{ not json", json_format.ParseError),
    "truncated": (f"cut{EXT}", '{"version": "1", "behaviors": {', json_format.ParseError),
    "array": (f"array{EXT}", "[]", json_format.ParseError),
    "unknown key": (f"key{EXT}", {"version": "1", "comment": "hi"}, json_format.ParseError),
    "unknown nested key": (f"nested{EXT}", {"behaviors": {"a": {"name": "a", "sleepRoutine": {"speed": 1}}}},
                           json_format.ParseError),
    "wrong value": (f"value{EXT}", {"behaviors": {"a": {"name": "a", "sleepRoutine": {"durationS": "long"}}}},
                    json_format.ParseError),
    "not utf-8": (f"bytes{EXT}", b"\xff\xfe{}", json_format.ParseError),
    # Programs that cannot be rebuilt: a setting out of bounds, a name two programs share.
    "bad setting": (f"setting{EXT}", {"behaviors": {"a": {"name": "a", "sleepRoutine": {"durationS": -1}}}},
                    ValueError),
    "taken name": (f"taken{EXT}", {"behaviors": {
        "a": {"name": "a", "sequenceRoutine": {"behaviors": [{"name": "x", "sleepRoutine": {}}]}},
        "b": {"name": "b", "sequenceRoutine": {"behaviors": [{"name": "x", "sleepRoutine": {}}]}}}}, Exception),
    # A cell that cannot be rebuilt: a surface whose material is not among the item's.
    "bad cell": (f"cell{EXT}", None, KeyError),
    # Variables that cannot be rebuilt, after programs that could.
    "bad variable": (f"var{EXT}", {"behaviors": {"a": {"name": "a", "sleepRoutine": {}}},
                                   "variables": {"targetGenerators": {"t": {}}}}, Exception),
}


def bad_cell_text(mesh_file):
    snapshot = build_project(mesh_file)._getSnapshot()
    text = json_format.MessageToJson(snapshot)
    assert '"name": "red"' in text
    return text.replace('"name": "red"', '"name": "blue"', 1)


@pytest.mark.parametrize("case", list(BAD_FILES))
def test_a_load_that_fails_keeps_the_project(project, tmp_path, mesh_file, case):
    name, content, error = BAD_FILES[case]
    path = tmp_path / name
    if case == "bad cell":
        content = bad_cell_text(mesh_file)
    if content == "dir":
        path.mkdir()
    elif isinstance(content, bytes):
        path.write_bytes(content)
    elif content is not None:
        write(path, content)
    before = held(project)
    with pytest.raises(error):
        project.load(str(path))
    assert_holds(project, before)
    assert all(b._project is project for b in project.behaviors().values())


def test_a_snapshot_that_fails_keeps_the_project(project):
    snapshot = project._getSnapshot()
    snapshot.behaviors["idle"].sleep_routine.duration_s = -5.0
    before = held(project)
    with pytest.raises(ValueError):
        project._setSnapshot(snapshot)
    assert_holds(project, before)
    # The project is still whole: it saves and its programs name-check against it.
    with pytest.raises(Exception):
        SleepRoutine(project, "settle")
    assert project._getSnapshot().behaviors["idle"].sleep_routine.duration_s == 2.0


class Unsaved(Action):
    """A kind of the user's own, which has no member in the behaviour message."""


@contextlib.contextmanager
def lowered_limit(kind, soft):
    """The soft resource limit `kind` at soft while the block runs."""
    old = resource.getrlimit(kind)
    resource.setrlimit(kind, (soft, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(kind, old)


def no_descriptor_left():
    # The lowest free descriptor is where the next open would go; no open may succeed.
    free = os.open(os.devnull, os.O_RDONLY)
    os.close(free)
    return lowered_limit(resource.RLIMIT_NOFILE, free)


@contextlib.contextmanager
def no_room_for_the_file():
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead
    try:
        with lowered_limit(resource.RLIMIT_FSIZE, 64):
            yield
    finally:
        signal.signal(signal.SIGXFSZ, handler)


@pytest.mark.parametrize("failure", ["unsupported program", "repeat of two", "json", "no descriptor", "no room"])
def test_a_save_that_fails_leaves_the_old_file_whole(project, folder, monkeypatch, failure):
    file = folder / f"cell{EXT}"
    old = json_format.MessageToJson(Project()._getSnapshot())
    file.write_text(old)
    error, limit = OSError, contextlib.nullcontext()
    if failure == "unsupported program":
        project.addProgram(Unsaved(project, "mine"))
        error = TypeError
    elif failure == "repeat of two":
        repeat = project.programs()["main"]._behaviors()[1]
        repeat.setBehavior(SleepRoutine(project, "second"))
        error = ValueError
    elif failure == "json":
        def broken(message, **kwargs):
            raise RuntimeError("out of memory")
        monkeypatch.setattr(json_format, "MessageToJson", broken)
        error = RuntimeError
    elif failure == "no descriptor":
        limit = no_descriptor_left()  # the temporary file cannot be made
    else:
        limit = no_room_for_the_file()  # it is made, and cannot be written whole
    with pytest.raises(error):
        with limit:
            project.save(str(file))
    assert file.read_text() == old and os.listdir(folder) == [file.name]


# Names of up to 255 bytes, the longest a folder takes, counted in UTF-8.
LONG_NAMES = [("x" * (248 - len(EXT)), 248), ("x" * (250 - len(EXT)), 250), ("y" * (255 - len(EXT)), 255),
              ("é" * 124 + "z" * (7 - len(EXT)), 255)]


@pytest.mark.parametrize("stem, size", LONG_NAMES, ids=["248", "250", "255", "255-utf8"])
@pytest.mark.parametrize("through_link", [False, True], ids=["file", "link"])
def test_a_file_of_the_longest_name_saves_and_loads(mesh_file, folder, stem, size, through_link):
    project = small_project(mesh_file)
    file = folder / f"{stem}{EXT}"
    assert len(os.fsencode(file.name)) == size
    saved = file
    if through_link:
        (folder / "real").mkdir()
        file = folder / "real" / file.name
        os.symlink(file, saved)
    for _ in range(2):  # made, then replaced
        project.save(str(saved))
        copy = Project()
        copy.load(str(saved))
        assert copy._getSnapshot() == project._getSnapshot()
    assert file.read_text() == json_format.MessageToJson(project._getSnapshot())
    assert os.path.islink(saved) == through_link
    assert sorted(os.listdir(file.parent)) == [file.name]


def test_a_save_replaces_the_old_file(project, folder):
    file = folder / f"cell{EXT}"
    file.write_text("x" * 100000)
    project.save(str(file))
    assert json.loads(file.read_text()) == json.loads(json_format.MessageToJson(project._getSnapshot()))
    assert os.listdir(folder) == [file.name]


def test_a_load_replaces_everything(project, tmp_path, mesh_file):
    file = str(tmp_path / f"cell{EXT}")
    build_project(mesh_file).save(file)
    old_workspace, old_system, old_main = project.workspace(), project.system(), project.programs()["main"]
    project.load(file)
    assert project.workspace() is not old_workspace and project.system() is not old_system
    assert project.programs()["main"] is not old_main and old_main._project is project
    assert old_workspace.getItems() != [] and sorted(project.workspace().getItems()) == sorted(old_workspace.getItems())


def nested(project, depth):
    """A program of depth levels: sequences in sequences around one sleep."""
    top = SequenceRoutine(project, "level 1")
    at = top
    for level in range(2, depth):
        child = SequenceRoutine(project, f"level {level}")
        at.addBehavior(child)
        at = child
    at.addBehavior(SleepRoutine(project, "bottom"))
    return top


def test_the_deepest_program_saves_and_loads(tmp_path):
    project = Project()
    project.addProgram(nested(project, constants.MAX_BEHAVIOR_DEPTH))
    file = str(tmp_path / f"deep{EXT}")
    project.save(file)
    copy = Project()
    copy.load(file)
    assert str(copy) == str(project) and len(copy.behaviors()) == constants.MAX_BEHAVIOR_DEPTH


def test_a_file_nested_without_end_is_refused(tmp_path):
    level = '{"name": "x", "sequenceRoutine": {"behaviors": [%s]}}'
    text = "%s"
    for _ in range(2000):
        text = text % level
    project = Project()
    with pytest.raises((json_format.ParseError, ValueError)):
        project.load(write(tmp_path / f"deep{EXT}", '{"behaviors": {"x": %s}}' % (text % "{}")))
    assert project.programs() == {}


def test_positions_and_poses_survive_a_round_trip(project, tmp_path):
    file = str(tmp_path / f"cell{EXT}")
    project.save(file)
    copy = Project()
    copy.load(file)
    for name in project.workspace().getItems():
        np.testing.assert_allclose(copy.workspace().getItem(name).getBasePose().toVector(),
                                   project.workspace().getItem(name).getBasePose().toVector(), atol=1e-12)
    for name in project.workspace().getEffectors():
        np.testing.assert_allclose(copy.workspace().getEffector(name).getPositions(),
                                   project.workspace().getEffector(name).getPositions(), atol=1e-12)
