"""The program steps that a run emulates: their settings, options, messages and ticks."""
import gc
import logging
import re
import weakref

import pytest
from behavior_steps import tick_codes
from draxen.api import execution_pb2
from google.protobuf import json_format

from halvorn import behavior, constants
from halvorn.behavior import (Action, Behavior, CalibrateCameraFromMarkers, GenerateTargetPoses,
                              GotoTargetPositions, InitializeController, InitializePerception, PerspectiveCropImage,
                              RecordImages, RepeatRoutine, ScrewAlongLastAxis, SequenceRoutine, SetEffectorPositions,
                              ShutdownController, ShutdownPerception, StartRecordingData, StopRecordingData,
                              TerminationCriteria)
from halvorn.camera import RealsenseD435i
from halvorn.fiducial import VisualMarker
from halvorn.project import Project
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.variable import JointPositionTarget, MotionLimits
from halvorn.workspace import Workspace

Corner = TaskRegion.Corner
CRITERIA = (0.5, 0.2, 0.1, 0.005, 0.1)

# Per kind: its member of execution_pb2.Behavior, then per setting in argument order its
# argument, display name, default and the workspace or variables list its options offer.
KINDS = {
    InitializePerception: ("initialize_perception", []),
    ShutdownPerception: ("shutdown_perception", []),
    CalibrateCameraFromMarkers: ("calibrate_camera_from_markers", [
        ("camera", "Camera", "", "getCameras"),
        ("markers", "Markers", [], "getFiducials")]),
    RecordImages: ("record_images", []),
    PerspectiveCropImage: ("perspective_crop_image", [
        ("camera", "Camera", "", "getCameras"),
        ("source_id", "Image Source ID", "", None),
        ("task_region", "Task Region", "", "getTaskRegions"),
        ("top_left_corner", "Top Left Corner", Corner.POSX_POSY_POSZ, None),
        ("top_right_corner", "Top Right Corner", Corner.POSX_NEGY_POSZ, None),
        ("bot_right_corner", "Bottom Right Corner", Corner.NEGX_NEGY_POSZ, None),
        ("bot_left_corner", "Bottom Left Corner", Corner.NEGX_POSY_POSZ, None),
        ("width", "Width", 160, None),
        ("height", "Height", 160, None)]),
    ScrewAlongLastAxis: ("screw_along_last_axis", [
        ("robot", "Robot", "", "getRobots"),
        ("tool", "Tool", "", "getToolFrames"),
        ("displacement", "Displacement", 0, None),
        ("num_rotations", "Revolutions", 0, None),
        ("clockwise", "Clockwise", False, None),
        ("motion_limits", "Motion Limits", "", "getMotionLimits"),
        ("termination", "Termination Criteria", CRITERIA, None)]),
    GenerateTargetPoses: ("generate_target_poses", [
        ("robot", "Robot", "", "getRobots"),
        ("tool", "Tool", "", "getToolFrames"),
        ("num_proposals", "Number of Proposals", 250, None),
        ("target_generator", "Target Generator", "", "getTargetGenerators")]),
    InitializeController: ("initialize_controller", [
        ("robot", "Robot", "", "getRobots"),
        ("tool", "Tool", "", "getToolFrames")]),
    ShutdownController: ("shutdown_controller", []),
    StartRecordingData: ("start_recording_data", [("description", "Description", "", None)]),
    StopRecordingData: ("stop_recording_data", []),
}

# Settings other than the defaults, by position after project and name; names of nothing in the cell.
OTHER_VALUES = {
    CalibrateCameraFromMarkers: lambda: ("cam", ["m2", "m1"]),
    PerspectiveCropImage: lambda: ("cam", "rgb", "bin", Corner.NEGX_NEGY_NEGZ, Corner.POSX_POSY_NEGZ,
                                   Corner.NEGX_POSY_POSZ, Corner.POSX_NEGY_NEGZ, 320, 240),
    ScrewAlongLastAxis: lambda: ("ur", "tcp", 0.05, 2.5, True, "slow",
                                 TerminationCriteria("Fast", 2, 0.4, 0.3, 0.02, 0.25)),
    GenerateTargetPoses: lambda: ("ur", "tcp", 17, "picks"),
    InitializeController: lambda: ("ur", "tcp"),
    StartRecordingData: lambda: ("run 7",),
}

# Bounded settings: kind, display name, units, the suffix of their PROP_MIN_/PROP_MAX_ constants.
BOUNDED = [
    (ScrewAlongLastAxis, "Displacement", "m", "DISPLACEMENT_M"),
    (ScrewAlongLastAxis, "Revolutions", "rev", "REVOLUTIONS"),
    (GenerateTargetPoses, "Number of Proposals", "", "NUM_PROPOSALS"),
    (PerspectiveCropImage, "Width", "px", "IMAGE_WIDTH_PX"),
    (PerspectiveCropImage, "Height", "px", "IMAGE_HEIGHT_PX"),
]


class RobotCell(Workspace):
    """A cell that lists the robots it is told of."""

    def __init__(self):
        super().__init__()
        self.robots = []

    def getRobots(self):
        return list(self.robots)


def add_robot(project, name):
    project.workspace().robots.append(name)


# How to put an object into the list an options callable offers.
ADD = {
    "getRobots": add_robot,
    "getToolFrames": lambda p, name: ToolFrame(workspace=p.workspace(), name=name),
    "getCameras": lambda p, name: RealsenseD435i(p.workspace(), name),
    "getFiducials": lambda p, name: VisualMarker(p.workspace(), name),
    "getTaskRegions": lambda p, name: TaskRegion(p.workspace(), name),
    "getMotionLimits": lambda p, name: MotionLimits(p, name),
    "getTargetGenerators": lambda p, name: JointPositionTarget(p, name),
}

OPTIONS = [(cls, display, lister) for cls, (_, settings) in KINDS.items()
           for _, display, _, lister in settings if lister]


def value(setting):
    """A setting's value, with termination criteria as their five values."""
    v = setting()
    if isinstance(v, TerminationCriteria):
        return tuple(p() for p in v.getProperties().values())
    return v


def values(step):
    return {name: value(p) for name, p in step.getProperties().items()}


def members(config):
    return [field.name for field, _ in config.ListFields() if field.name != "name"]


@pytest.mark.parametrize("cls", KINDS)
def test_every_step_is_built_from_project_and_name_with_its_defaults(project, cls):
    step = cls(project, "step")
    settings = KINDS[cls][1]
    assert isinstance(step, Action) and step.type() == cls.__name__
    assert values(step) == {display: default for _, display, default, _ in settings}
    bounded = {display for kind, display, _, _ in BOUNDED if kind is cls}
    for argument, display, _, lister in settings:
        prop = getattr(step, "_" + argument)
        assert step.getProperty(display) is prop
        assert (prop._getter, prop._setter, prop._help) == ("internal", "internal", None)
        assert (prop._options is None) == (lister is None)
        if display not in bounded:
            assert (prop._units, prop._min, prop._max) == ("", None, None)


@pytest.mark.parametrize("given", ["defaults", "others"])
@pytest.mark.parametrize("cls", KINDS)
def test_every_step_round_trips_through_the_factory(project, cls, given):
    arguments = OTHER_VALUES[cls]() if given == "others" and cls in OTHER_VALUES else ()
    step = cls(project, "step", *arguments)
    config = Behavior._getConfig(step)
    assert members(config) == [KINDS[cls][0]] and config.name == "step"
    rebuilt = Behavior._CreateFromConfig(project=Project(), config=config, name="step")
    assert type(rebuilt) is cls and values(rebuilt) == values(step)
    assert Behavior._getConfig(rebuilt) == config
    for name, prop in step.getProperties().items():
        old, new = prop(), rebuilt.getProperty(name)()
        assert type(new) in (type(old), float), name  # an int given to a float setting comes back a float
        if isinstance(old, (list, TerminationCriteria)):
            assert new is not old and type(new) is type(old)


def test_a_program_of_every_step_survives_the_text_form_of_its_message(project):
    main = SequenceRoutine(project, "main")
    for i, cls in enumerate(KINDS):
        main.addBehavior(cls(project, f"step{i}", *OTHER_VALUES.get(cls, lambda: ())()))
    config = Behavior._getConfig(main)
    parsed = json_format.Parse(json_format.MessageToJson(config), execution_pb2.Behavior())
    rebuilt = Behavior._CreateFromConfig(Project(), parsed, "main")
    assert [type(b) for b in rebuilt._behaviors()] == list(KINDS)
    assert [values(b) for b in rebuilt._behaviors()] == [values(b) for b in main._behaviors()]


def test_the_message_holds_each_setting_in_its_field(project):
    step = PerspectiveCropImage(project, "crop", *OTHER_VALUES[PerspectiveCropImage]())
    assert step._getConfig() == execution_pb2.PerspectiveCropImage(
        camera="cam", source_id="rgb", task_region="bin", top_left_corner="NEGX_NEGY_NEGZ",
        top_right_corner="POSX_POSY_NEGZ", bot_right_corner="NEGX_POSY_POSZ", bot_left_corner="POSX_NEGY_NEGZ",
        width=320, height=240)
    screw = ScrewAlongLastAxis(project, "screw", *OTHER_VALUES[ScrewAlongLastAxis]())
    assert screw._getConfig().termination == execution_pb2.TerminationCriteria(
        timeout_window_s=2, time_to_completion_s=0.4, joint_position_tol=0.3, linear_tool_pose_tol=0.02,
        angular_tool_pose_tol=0.25)


@pytest.mark.parametrize("cls", [InitializePerception, ShutdownPerception, RecordImages, ShutdownController,
                                 StopRecordingData])
def test_a_step_without_settings_writes_only_its_name_and_kind(project, cls):
    step = cls(project, "bare")
    assert step._getConfig() == getattr(execution_pb2, cls.__name__)()
    assert step._setConfig(config=getattr(execution_pb2, cls.__name__)()) is None
    assert Behavior._getConfig(step) == execution_pb2.Behavior(name="bare", **{KINDS[cls][0]: {}})


@pytest.mark.parametrize("cls, display, lister", OPTIONS)
def test_options_list_the_live_cell(cls, display, lister):
    project = Project()
    project._workspace = RobotCell()
    options = cls(project, "step").getProperty(display)._options
    assert options() == []
    ADD[lister](project, "first")
    ADD[lister](project, "second")
    assert options() == ["first", "second"]


@pytest.mark.parametrize("cls", KINDS)
def test_a_dropped_step_is_freed_with_its_options(project, cls):
    step = weakref.ref(cls(project, "step"))
    gc.collect()
    assert step() is None


def test_options_ask_the_project_for_its_workspace_anew(project):
    options = PerspectiveCropImage(project, "crop")._task_region._options
    TaskRegion(project.workspace(), "old")
    project._reset()
    TaskRegion(project.workspace(), "new")
    assert options() == ["new"]


@pytest.mark.parametrize("cls, display, units, suffix", BOUNDED)
def test_bounded_settings_read_their_bounds_when_built(project, monkeypatch, cls, display, units, suffix):
    low, high = getattr(constants, "PROP_MIN_" + suffix), getattr(constants, "PROP_MAX_" + suffix)
    assert low < high
    prop = cls(project, "step").getProperty(display)
    assert (prop._units, prop._min, prop._max) == (units, low, high)
    for edge in (low, high):
        prop(edge)
        assert prop() == edge
    for beyond, side in ((low - 1, "lower"), (high + 1, "upper")):
        with pytest.raises(ValueError, match=f"^Value not within property '{display}' {side} bound$"):
            prop(beyond)
        assert prop() == high
    monkeypatch.setattr(constants, "PROP_MAX_" + suffix, high + 1)
    assert cls(project, "later").getProperty(display)._max == high + 1 and prop._max == high


# Every bounded setting of the module: how to build its owner, its display name, its bound constants.
BOUND_CONSTANTS = [(cls, display, "PROP_MIN_" + suffix, "PROP_MAX_" + suffix)
                   for cls, display, _, suffix in BOUNDED] + [
    (GotoTargetPositions, "Number of Proposals", "PROP_MIN_NUM_PROPOSALS", "PROP_MAX_NUM_PROPOSALS"),
    (SetEffectorPositions, "Positions", "PROP_MIN_JOINT_POSITIONS", "PROP_MAX_JOINT_POSITIONS"),
    (RepeatRoutine, "Repetitions", None, "PROP_MAX_REPETITIONS"),
] + [(lambda project, name: TerminationCriteria(name), display, None, upper) for display, upper in [
    ("Timeout Window", "PROP_MAX_TIMEOUT_S"), ("Time to Completion", "PROP_MAX_COMPLETION_TIME_S"),
    ("Joint Position Tol", "PROP_MAX_JOINT_POS_TOL"), ("Linear Tool Pose Tol", "PROP_MAX_LIN_TOOL_POS_TOL_M"),
    ("Angular Tool Pose Tol", "PROP_MAX_ANG_TOOL_POS_TOL_RAD")]]


@pytest.mark.parametrize("make, display, lower, upper", BOUND_CONSTANTS,
                         ids=[f"{display}-{upper}" for _, display, _, upper in BOUND_CONSTANTS])
def test_a_bound_set_in_the_constants_module_holds_from_the_next_constructor_on(project, monkeypatch, make, display,
                                                                                lower, upper):
    earlier = make(project, "earlier").getProperty(display)
    bounds = (earlier._min, earlier._max)
    patched = {field: (name, getattr(constants, name) + step)
               for field, name, step in (("_min", lower, -2), ("_max", upper, 3)) if name}
    for name, value in patched.values():
        monkeypatch.setattr(constants, name, value)  # undone after the test
    later = make(project, "later").getProperty(display)
    assert all(getattr(later, field) == value for field, (_, value) in patched.items())
    assert (earlier._min, earlier._max) == bounds


@pytest.mark.parametrize("cls, display, wrong", [
    (InitializeController, "Robot", 5),
    (StartRecordingData, "Description", b"bytes"),
    (CalibrateCameraFromMarkers, "Markers", ["m1", 2]),
    (CalibrateCameraFromMarkers, "Markers", "m1"),
    (PerspectiveCropImage, "Top Left Corner", 0),
    (PerspectiveCropImage, "Width", "300"),
    (PerspectiveCropImage, "Width", 300.0),
    (ScrewAlongLastAxis, "Clockwise", 1),
    (ScrewAlongLastAxis, "Termination Criteria", execution_pb2.TerminationCriteria()),
    (GenerateTargetPoses, "Number of Proposals", 250.0),
])
def test_a_value_of_the_wrong_type_is_refused(project, cls, display, wrong):
    step = cls(project, "step")
    before = values(step)
    with pytest.raises(TypeError, match=f"^Property '{display}' expects "):
        step.getProperty(display)(wrong)
    assert values(step) == before


# Per kind, a message that sets every setting to something other than its default, all accepted.
ACCEPTED = {
    ScrewAlongLastAxis: dict(robot="ur", tool="tcp", displacement=0.05, num_rotations=2.5, clockwise=True,
                             motion_limits="slow", termination=dict(timeout_window_s=1, joint_position_tol=0.2)),
    GenerateTargetPoses: dict(robot="ur", tool="tcp", num_proposals=17, target_generator="picks"),
    PerspectiveCropImage: dict(camera="cam", source_id="rgb", task_region="bin", top_left_corner="NEGX_NEGY_NEGZ",
                               top_right_corner="POSX_POSY_NEGZ", bot_right_corner="NEGX_POSY_POSZ",
                               bot_left_corner="POSX_NEGY_NEGZ", width=320, height=240),
    GotoTargetPositions: dict(robot="ur", tool="tcp", disable_collision_checking=True, interpolation="TOOL",
                              ranking="RANDOM", num_proposals=17, motion_limits="slow",
                              termination=dict(timeout_window_s=1), target_generators=["a", "b"]),
    SetEffectorPositions: dict(effector="robotiq", positions=dict(q=[0.01, 0.02])),
}


def beyond(suffix, side):
    """A number just past the bound constant PROP_MIN_/PROP_MAX_<suffix>."""
    if side == "lower":
        return getattr(constants, "PROP_MIN_" + suffix) - 1
    return getattr(constants, "PROP_MAX_" + suffix) + 1


# One refused field per row: the kind, the field, its bad value for a side, the error's text.
REFUSED = [(cls, field, (lambda side, suffix=suffix, wrap=wrap: wrap(beyond(suffix, side))),
            f"^Value not within property '{display}' {{side}} bound$")
           for cls, field, suffix, display, wrap in [
               (ScrewAlongLastAxis, "displacement", "DISPLACEMENT_M", "Displacement", float),
               (ScrewAlongLastAxis, "num_rotations", "REVOLUTIONS", "Revolutions", float),
               (GenerateTargetPoses, "num_proposals", "NUM_PROPOSALS", "Number of Proposals", int),
               (GotoTargetPositions, "num_proposals", "NUM_PROPOSALS", "Number of Proposals", int),
               (PerspectiveCropImage, "width", "IMAGE_WIDTH_PX", "Width", int),
               (PerspectiveCropImage, "height", "IMAGE_HEIGHT_PX", "Height", int),
               (SetEffectorPositions, "positions", "JOINT_POSITIONS", "Positions", lambda q: dict(q=[0.0, q])),
           ]] + [
    (ScrewAlongLastAxis, "termination",
     lambda side: dict(timeout_window_s=-1 if side == "lower" else constants.PROP_MAX_TIMEOUT_S + 1),
     "'Timeout Window' {side} bound$"),
    (GotoTargetPositions, "termination",
     lambda side: dict(angular_tool_pose_tol=-1 if side == "lower" else constants.PROP_MAX_ANG_TOOL_POS_TOL_RAD + 1),
     "'Angular Tool Pose Tol' {side} bound$"),
]


def member(cls):
    return re.sub(r"(?<!^)(?=[A-Z])", "_", cls.__name__).lower()


@pytest.mark.parametrize("side", ["lower", "upper"])
@pytest.mark.parametrize("cls, field, bad, text", REFUSED, ids=lambda v: getattr(v, "__name__", v))
def test_a_refused_message_leaves_every_setting(project, cls, field, bad, text, side):
    step = cls(project, "step")
    held = {name: p._data for name, p in step.getProperties().items()}
    message = getattr(execution_pb2, cls.__name__)
    refused = message(**{**ACCEPTED[cls], field: bad(side)})
    with pytest.raises(ValueError, match=text.format(side=side)):
        step._setConfig(refused)
    assert all(step.getProperty(name)._data is data for name, data in held.items())
    with pytest.raises(ValueError, match=text.format(side=side)):
        Behavior._CreateFromConfig(project, execution_pb2.Behavior(name="built", **{member(cls): refused}), "built")
    assert project.behaviors() == {}
    step._setConfig(message(**ACCEPTED[cls]))  # the rest of the message is fine: every setting changes
    assert all(step.getProperty(name)._data is not data for name, data in held.items())


@pytest.mark.parametrize("cls, field, bad", [
    (PerspectiveCropImage, "bot_left_corner", 99),
    (GotoTargetPositions, "interpolation", 99),
])
def test_a_field_that_does_not_convert_leaves_every_setting(project, cls, field, bad):
    step = cls(project, "step")
    held = {name: p._data for name, p in step.getProperties().items()}
    with pytest.raises(ValueError):
        step._setConfig(getattr(execution_pb2, cls.__name__)(**{**ACCEPTED[cls], field: bad}))
    assert all(step.getProperty(name)._data is data for name, data in held.items())


def test_a_step_built_beyond_its_bounds_saves_but_does_not_load(project):
    crop = PerspectiveCropImage(project, "crop", width=10 ** 6)
    config = Behavior._getConfig(crop)
    assert config.perspective_crop_image.width == 10 ** 6
    with pytest.raises(ValueError, match="'Width' upper bound"):
        Behavior._CreateFromConfig(Project(), config, "crop")


@pytest.mark.parametrize("argument, given, stored", [
    ("width", 200.9, 200),
    ("width", "300", 300),
    ("height", -3.7, -3),
    ("camera", 5, "5"),
    ("source_id", 1.5, "1.5"),
    ("task_region", None, "None"),
])
def test_the_crop_converts_its_arguments(project, argument, given, stored):
    prop = getattr(PerspectiveCropImage(project, "crop", **{argument: given}), "_" + argument)
    assert prop() == stored and type(prop()) is type(stored)


def test_a_crop_size_that_does_not_convert_fails_its_conversion(project):
    with pytest.raises(ValueError, match="invalid literal for int"):
        PerspectiveCropImage(project, "crop", height="tall")


@pytest.mark.parametrize("cls, display, given, message_takes_it", [
    (ScrewAlongLastAxis, "Displacement", "far", False),
    (InitializeController, "Tool", 7, False),
    (GenerateTargetPoses, "Number of Proposals", 10 ** 9, True),
    (CalibrateCameraFromMarkers, "Markers", ("m1", 3), False),
    (StartRecordingData, "Description", ["not", "text"], False),
])
def test_other_steps_store_their_arguments_unchecked(project, cls, display, given, message_takes_it):
    argument = next(a for a, d, _, _ in KINDS[cls][1] if d == display)
    step = cls(project, "step", **{argument: given})
    assert step.getProperty(display)() is given
    if message_takes_it:
        assert getattr(step._getConfig(), argument) == given
    else:
        with pytest.raises(TypeError):
            step._getConfig()


@pytest.mark.parametrize("cls, display, argument", [
    (ScrewAlongLastAxis, "Termination Criteria", "termination"),
    (CalibrateCameraFromMarkers, "Markers", "markers"),
])
def test_object_defaults_are_made_for_each_step(project, cls, display, argument):
    first, second = cls(project, "first"), cls(project, "second")
    assert first.getProperty(display)() is not second.getProperty(display)()
    given = cls(project, "given").getProperty(display)()
    held = cls(project, "holder", **{argument: given}).getProperty(display)()
    assert held is given


def test_criteria_given_to_a_step_stay_live(project):
    criteria = TerminationCriteria()
    screw = ScrewAlongLastAxis(project, "screw", termination=criteria)
    criteria._timeout_window_s(3.0)
    assert screw._getConfig().termination.timeout_window_s == 3.0
    other = ScrewAlongLastAxis(project, "other")
    assert other._termination()._timeout_window_s() == 0.5


@pytest.mark.parametrize("cls", KINDS)
def test_every_step_is_emulated_in_two_ticks_and_leaves_the_cell_alone(project, caplog, cls):
    region = TaskRegion(project.workspace(), "region")
    tool = ToolFrame(workspace=project.workspace(), name="tcp")
    MotionLimits(project, "limits")
    step = cls(project, "step", *OTHER_VALUES.get(cls, lambda: ())())
    main = SequenceRoutine(project, "main")
    main.addBehavior(step)
    project.addProgram(main)

    def cell():
        return (str(project), region._getConfig(), region._getState(), tool._getConfig(),
                project.variables()._getConfig(), values(step))

    before = cell()
    with caplog.at_level(logging.INFO):
        assert tick_codes(step, 2) == ["RUNNING", "SUCCESS"]
        assert tick_codes(main, 2) == ["RUNNING", "SUCCESS"]
    assert [r.getMessage() for r in caplog.records] == ["Emulating behavior 'step'"] * 2
    assert all(r.levelno == logging.INFO for r in caplog.records)
    assert cell() == before


# The classes of the module in their order of definition; kinds built elsewhere may be missing.
MODULE_CLASSES = [
    "Behavior", "RepeatRoutine", "SequenceRoutine", "Action", "SleepRoutine", "InitializePerception",
    "ShutdownPerception", "CalibrateCameraFromMarkers", "RecordImages", "PerspectiveCropImage",
    "InterpolationType", "RankingStrategy", "TerminationCriteria", "GotoTargetPositions", "ScrewAlongLastAxis",
    "GenerateTargetPoses", "InitializeController", "ShutdownController", "OpenGripper", "CloseGripper",
    "SetEffectorPositions", "AlignItemToTool", "AttachItemToTool", "DetachItemFromTool", "StartRecordingData",
    "StopRecordingData",
]


def test_the_module_holds_its_classes_in_order_and_nothing_else():
    from halvorn import constants
    held = [n for n in vars(behavior) if not n.startswith("__") and not hasattr(constants, n)]
    assert held == ["Project"] + [n for n in MODULE_CLASSES if n in held]
    assert {cls.__name__ for cls in KINDS} | {"InterpolationType", "RankingStrategy", "TerminationCriteria"} <= set(held)
