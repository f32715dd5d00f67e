"""What a marker adds to a node. What every node kind shares is in tests/node/test_node_kinds.py."""
import numpy as np
import pytest

from draxen.api import fiducial_pb2
from halvorn import constants
from halvorn import fiducial as fiducial_module
from halvorn.fiducial import Fiducial, VisualMarker
from halvorn.pose import Pose
from halvorn.workspace import Workspace

MARKER_FILE = "fiducial_description/fiducial.zdf"
ENTITY_SETTINGS = ["Coordinates Visible", "Surfaces Visible", "Obstacles Visible", "Base Pose"]


def test_defaults(workspace):
    marker = VisualMarker(workspace=workspace, name="tag")
    assert isinstance(marker, Fiducial)
    assert list(marker.getProperties()) == ENTITY_SETTINGS + ["Tag ID", "Marker Length"]
    assert (marker.getTagId(), marker.getMarkerLengthM()) == (0, 0.1)
    assert marker._getConfig() == fiducial_pb2.VisualMarker(tag_id=0, marker_length_m=0.1)
    tag, length = marker._tag_id, marker._marker_length_m
    assert (tag._name, tag._type, tag._min, tag._max) == ("Tag ID", int, 0, None)
    assert (length._name, length._type, length._units, length._min, length._max) == (
        "Marker Length", float, "m", 0, None)
    assert VisualMarker.REL_ZDF_FILENAME == MARKER_FILE
    assert fiducial_module.RESOURCE_PATH == constants.RESOURCE_PATH


def test_arguments_are_stored_as_given(workspace):
    marker = VisualMarker(workspace, "tag", -4, "long")
    assert (marker.getTagId(), marker.getMarkerLengthM()) == (-4, "long")


def test_a_plain_fiducial_has_only_the_entity_settings(workspace):
    plain = Fiducial(workspace, "plain", MARKER_FILE)
    assert list(plain.getProperties()) == ENTITY_SETTINGS


def test_config_names_the_marker(workspace):
    marker = VisualMarker(workspace, "tag", tag_id=17, marker_length_m=0.05)
    config = Fiducial._getConfig(marker)
    assert isinstance(config, fiducial_pb2.FiducialConfig)
    assert config.visual_marker == fiducial_pb2.VisualMarker(tag_id=17, marker_length_m=0.05)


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

