import numpy as np
import pytest
from draxen.api import material_pb2

from halvorn.material import Material

DEFAULTS = dict(name="", base_rgb=[0.8, 0.8, 0.8], metallic_coefficient=0.2, roughness_coefficient=0.4,
                coat_strength=0.1, coat_roughness=0.1, coat_rgb=[1, 1, 1], base_ior=1.5, coat_ior=2.0,
                transparency=0.0)


def test_defaults_and_fresh_lists():
    a, b = Material(), Material()
    assert {k: getattr(a, k) for k in DEFAULTS} == DEFAULTS
    a.base_rgb[0] = 0.1
    assert b.base_rgb == [0.8, 0.8, 0.8]


def test_record_behaviour():
    m = Material("steel", [0.5, 0.5, 0.5], roughness_coefficient=0.9)
    assert m.name == "steel" and m.roughness_coefficient == 0.9 and m.metallic_coefficient == 0.2
    assert repr(Material()) == (
        "Material(name='', base_rgb=[0.8, 0.8, 0.8], metallic_coefficient=0.2, roughness_coefficient=0.4, "
        "coat_strength=0.1, coat_roughness=0.1, coat_rgb=[1, 1, 1], base_ior=1.5, coat_ior=2.0, transparency=0.0)")
    assert Material() == Material() and Material() != Material(name="x")
    with pytest.raises(TypeError):
        hash(Material())
    with pytest.raises(TypeError):
        Material(colour=[1, 1, 1])
    with pytest.raises(TypeError):
        Material(*range(11))


def test_config_round_trip():
    msg = Material()._getConfig()
    assert isinstance(msg, material_pb2.Material)
    assert (msg.base_rgb.red, msg.coat_rgb.blue, msg.base_ior, msg.coat_ior) == (0.8, 1.0, 1.5, 2.0)
    m = Material()
    m._setConfig(config=msg)
    assert isinstance(m.base_rgb, np.ndarray) and isinstance(m.coat_rgb, np.ndarray)
    assert m._getConfig() == msg
    # equality stays a bool with array fields
    assert m == Material() and (m == Material(name="other")) is False


def test_empty_message_gives_message_defaults():
    m = Material()
    m._setConfig(config=material_pb2.Material())
    assert m.name == "" and m.metallic_coefficient == 0 and m.coat_ior == 0
    np.testing.assert_array_equal(m.base_rgb, [0, 0, 0])


def test_values_are_not_validated_but_colours_are_checked_on_export():
    m = Material(roughness_coefficient=-1.0, transparency=2.0)
    back = Material()
    back._setConfig(config=m._getConfig())
    assert (back.roughness_coefficient, back.transparency) == (-1.0, 2.0)
    for colour in ([1, 1], [1, 1, 1, 1]):
        with pytest.raises(AssertionError):
            Material(base_rgb=colour)._getConfig()


def test_set_config_missing_field_leaves_material_unchanged():
    class Partial:
        name = "partial"

    m = Material(name="kept")
    with pytest.raises(AttributeError):
        m._setConfig(config=Partial())
    assert m.name == "kept"
