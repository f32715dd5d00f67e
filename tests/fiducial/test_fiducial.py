import gc
import os
import weakref

import numpy as np
import pytest

from draxen.api import fiducial_pb2
from halvorn import constants
from halvorn import fiducial as fiducial_module
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.workspace import Workspace

MARKER_FILE = "fiducial_description/fiducial.zdf"
ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]


def test_defaults(workspace):
    marker = VisualMarker(workspace=workspace, name="tag")
    assert isinstance(marker, Fiducial) and isinstance(marker, Node) and marker.type() == "VisualMarker"
    assert workspace.getFiducials() == ["tag"] and workspace.getFiducial("tag") is marker
    assert [link is marker._getBaseLink() for link in workspace._getOriginLink().children()] == [True]
    assert list(marker.getProperties()) == ENTITY_SETTINGS + ["Tag ID", "Marker Length"]
    assert (marker.getTagId(), marker.getMarkerLengthM()) == (0, 0.1)
    assert marker._getConfig() == fiducial_pb2.VisualMarker(tag_id=0, marker_length_m=0.1)
    tag, length = marker._tag_id, marker._marker_length_m
    assert (tag._name, tag._type, tag._min, tag._max) == ("Tag ID", int, 0, None)
    assert (length._name, length._type, length._units, length._min, length._max) == (
        "Marker Length", float, "m", 0, None)
    assert VisualMarker.REL_ZDF_FILENAME == MARKER_FILE
    assert fiducial_module.RESOURCE_PATH == constants.RESOURCE_PATH
    marker.delete()
    assert workspace.getFiducials() == [] and workspace._getOriginLink().children() == []


def test_arguments_are_stored_as_given(workspace):
    marker = VisualMarker(workspace, "tag", -4, "long")
    assert (marker.getTagId(), marker.getMarkerLengthM()) == (-4, "long")


def test_plain_fiducial(workspace):
    plain = Fiducial(workspace, "plain", MARKER_FILE)
    absolute = Fiducial(workspace, "absolute", os.path.join(constants.RESOURCE_PATH, MARKER_FILE))
    assert plain._chain._getConfig() == absolute._chain._getConfig()
    assert list(plain.getProperties()) == ENTITY_SETTINGS
    with pytest.raises(TypeError, match="^Unsupported fiducial: plain$"):
        Fiducial._getConfig(plain)
    with pytest.raises(NotImplementedError):
        plain._setConfig(fiducial_pb2.FiducialConfig())
    with pytest.raises(TypeError, match="expects a Fiducial"):
        Fiducial._getConfig(workspace)


@pytest.mark.parametrize("file, error", [
    (None, TypeError),
    ("fiducial_description/missing.zdf", AssertionError),
    ("fiducial_description/meshes", AssertionError),
])
def test_bad_file_registers_nothing(workspace, file, error):
    with pytest.raises(error):
        Fiducial(workspace, "tag", file)
    assert workspace.getFiducials() == [] and workspace._getOriginLink().children() == []


def test_config_dispatch_on_the_exact_class(workspace):
    marker = VisualMarker(workspace, "tag", tag_id=17, marker_length_m=0.05)
    config = Fiducial._getConfig(marker)
    assert isinstance(config, fiducial_pb2.FiducialConfig)
    assert config.visual_marker == fiducial_pb2.VisualMarker(tag_id=17, marker_length_m=0.05)

    class Derived(VisualMarker):
        pass

    with pytest.raises(TypeError, match="^Unsupported fiducial: derived$"):
        Fiducial._getConfig(Derived(workspace, "derived"))


def test_factory_round_trip_without_state(workspace):
    source = VisualMarker(workspace, "tag", tag_id=-3, marker_length_m=0.25)
    source.setBasePose(Pose([1.0, 2.0, 3.0]))
    target = Workspace()
    rebuilt = Fiducial._CreateFromConfig(workspace=target, config=Fiducial._getConfig(source), name="tag")
    assert type(rebuilt) is VisualMarker and target.getFiducial("tag") is rebuilt
    assert (rebuilt.getTagId(), rebuilt.getMarkerLengthM()) == (-3, 0.25)
    np.testing.assert_array_equal(rebuilt.getBasePose().toVector(), np.zeros(6))
    rebuilt._setState(source._getState())
    np.testing.assert_allclose(rebuilt.getBasePose().toVector(), [1.0, 2.0, 3.0, 0, 0, 0])


def test_factory_without_a_member_builds_nothing(workspace):
    with pytest.raises(TypeError, match="^Unsupported fiducial: lost$"):
        Fiducial._CreateFromConfig(workspace, fiducial_pb2.FiducialConfig(), "lost")
    assert workspace.getFiducials() == []


@pytest.mark.parametrize("display, setter, field, value, refused, start", [
    ("Tag ID", "setTagId", "tag_id", -1, True, 5),
    ("Tag ID", "setTagId", "tag_id", 0, False, 5),
    ("Tag ID", "setTagId", "tag_id", 2 ** 40, False, 5),
    ("Marker Length", "setMarkerLengthM", "marker_length_m", -0.001, True, 0.2),
    ("Marker Length", "setMarkerLengthM", "marker_length_m", 0.0, False, 0.2),
    ("Marker Length", "setMarkerLengthM", "marker_length_m", 0.04, False, 0.2),
    ("Marker Length", "setMarkerLengthM", "marker_length_m", 1e6, False, 0.2),
])
def test_setters_store_and_property_writes_check(workspace, display, setter, field, value, refused, start):
    marker = VisualMarker(workspace, "tag")
    prop = marker.getProperty(display)
    getattr(marker, setter)(value)
    assert prop() == value
    getattr(marker, setter)(start)
    marker._setConfig(config=fiducial_pb2.VisualMarker(**{field: value}))
    assert prop() == value
    getattr(marker, setter)(start)
    if refused:
        with pytest.raises(ValueError, match=f"^Value not within property '{display}' lower bound$"):
            prop(value)
        assert prop() == start
    else:
        prop(value)
        assert prop() == value


def test_property_writes_check_types_and_reach_overrides(workspace):
    seen = []

    class Logged(VisualMarker):
        def setTagId(self, id):
            seen.append(id)
            super().setTagId(id)

    marker = Logged(workspace, "tag")
    marker.getProperty("Tag ID")(8)
    with pytest.raises(TypeError, match="Property 'Tag ID' expects"):
        marker.getProperty("Tag ID")(8.0)
    with pytest.raises(TypeError, match="Property 'Marker Length' expects"):
        marker.getProperty("Marker Length")("0.1")
    assert seen == [8] and marker.getTagId() == 8 and marker.getMarkerLengthM() == 0.1


def test_state_round_trips_through_set_base_pose(workspace):
    calls = []

    class Tracked(VisualMarker):
        def setBasePose(self, pose):
            calls.append(pose)
            super().setBasePose(pose)

    source = VisualMarker(workspace, "source")
    source.setBasePose(Pose([0.5, 0.0, 0.75], [0.0, 0.0, np.pi / 2]))
    state = source._getState()
    assert isinstance(state, fiducial_pb2.FiducialState)
    target = Tracked(workspace, "target")
    target._setState(state=state)
    assert len(calls) == 1 and target.getBasePose() is calls[0]
    np.testing.assert_allclose(target._getBaseLink().getWorldPose().toVector(), [0.5, 0.0, 0.75, 0, 0, np.pi / 2])


def test_description_file_is_read_through_the_object(workspace):
    class OddMarker(VisualMarker):
        REL_ZDF_FILENAME = "realsense_description/d405/d405.zdf"

    assert [link.name() for link in [OddMarker(workspace, "odd")._getBaseLink()]] == ["camera_link"]


def test_constructor_that_fails_after_registering_leaves_nothing(workspace):
    class RefusesLength(VisualMarker):
        def _register(self, property):
            if property._name == "Marker Length":
                raise RuntimeError("refused")
            return super()._register(property)

    with pytest.raises(RuntimeError, match="refused"):
        RefusesLength(workspace, "tag")
    assert workspace.getFiducials() == [] and workspace._getOriginLink().children() == []
    VisualMarker(workspace, "tag")


def test_duplicate_name_keeps_the_first(workspace):
    first = VisualMarker(workspace, "tag")
    with pytest.raises(NameError):
        Fiducial._CreateFromConfig(workspace, Fiducial._getConfig(first), "tag")
    assert workspace.getFiducial("tag") is first


def test_markers_are_collected():
    workspace = Workspace()
    marker = VisualMarker(workspace, "tag")
    refs = [weakref.ref(workspace), weakref.ref(marker)]
    del marker, workspace
    gc.collect()
    assert [ref() for ref in refs] == [None, None]
