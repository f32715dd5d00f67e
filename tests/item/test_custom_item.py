import gc
import os
import weakref

import numpy as np
import pytest
from draxen.api import dynamics_pb2, item_pb2

from halvorn.constants import RESOURCE_PATH
from halvorn.dynamics import Inertia, Moments, _Chain
from halvorn.item import CustomItem, Desk, Item
from halvorn.material import Material
from halvorn.pose import Pose
from halvorn.shape import Box, Mesh, Obstacle, Sphere, Surface
from halvorn.workspace import Workspace

P = Pose.CreateFromVector([1.0, 0.0, 0.5, 0.0, 0.0, np.pi / 2])
OFFSET = Pose(position=[0.1, 0.0, 0.0])


def make_crate(workspace, mesh_file):
    """A custom item with two surfaces sharing one material, a third of its own, two obstacles and an inertia."""
    item = CustomItem(workspace=workspace, name="crate")
    wood, steel = Material(name="wood", base_rgb=[0.8, 0.5, 0.3]), Material(name="steel", metallic_coefficient=0.9)
    for material in (wood, steel, wood):
        item.addSurface(Surface(mesh=Mesh(filename=mesh_file), pose=OFFSET, material=material))
    item.addObstacle(Obstacle(primitive=Box(x=0.4, y=0.3, z=0.2), pose=OFFSET))
    item.addObstacle(Obstacle(primitive=Sphere(radius=0.05)))
    item.setInertia(Inertia(center=[0.0, 0.1, 0.2], mass=3.5, moments=Moments(xx=0.2, yy=0.3, zz=0.4)))
    return item


@pytest.fixture
def crate(workspace, mesh_file):
    return make_crate(workspace, mesh_file)


def test_new_custom_item(workspace):
    item = CustomItem(workspace=workspace, name="box", check_robot_base_collision=True)
    assert workspace.getItem("box") is item and list(item._chain._links) == ["box-base"]
    assert item.getSurfaces() == [] and item.getObstacles() == [] and item.getInertia() == Inertia()
    assert item.getCheckRobotBaseCollision() is True and item.getCheckOtherItemCollision() is False
    body = item._getConfig().body
    assert body.name == "box" and list(body.surfaces) == list(body.obstacles) == list(body.materials) == []
    assert body.inertia == Inertia()._getConfig()


def test_surfaces_and_obstacles_are_children_that_follow(crate):
    children = crate._getChildren()
    assert children == crate.getSurfaces() + crate.getObstacles() and all(c._parent is crate for c in children)
    base = crate._getBaseLink()
    assert all(c._getBaseLink().parent() is base for c in children)
    crate.setBasePose(P)
    assert np.allclose(children[3]._getBaseLink().getWorldPose().toVector(), P.toVector())
    assert str(crate).splitlines() == ["'crate' (type=CustomItem)"] + ["  'surface' (type=Surface)"] * 3 + [
        "  'obstacle' (type=Obstacle)"] * 2


def test_the_lists_are_the_items_own(crate):
    extra = Obstacle()
    crate.getObstacles().append(extra)
    assert crate.getObstacles()[-1] is extra and extra not in crate._getChildren()
    inertia = Inertia(mass=9.0)
    crate.setInertia(inertia)
    assert crate.getInertia() is inertia


@pytest.mark.parametrize("kind", ["Surfaces", "Obstacles"])
def test_visibility_reaches_every_child_and_tells_the_truth(crate, kind):
    show, visible = getattr(crate, f"show{kind}"), getattr(crate, f"get{kind}Visible")
    prop = crate.getProperty(f"{kind} Visible")
    show(True)
    assert visible() and prop()
    show(False)
    assert not visible() and not prop()
    own = getattr(crate, f"get{kind}")()
    assert not any(getattr(c, f"get{kind}Visible")() for c in own)
    prop(True)
    assert visible()
    # one hidden child is enough to read false
    getattr(own[-1], f"show{kind}")(show=False)
    assert not visible() and not prop()
    assert all(getattr(c, f"get{kind}Visible")() for c in own[:-1])


def test_an_added_child_keeps_its_own_visibility(crate, mesh_file):
    crate.showObstacles(True)
    hidden = Obstacle(primitive=Box(x=1))  # obstacles are drawn hidden at first
    crate.addObstacle(hidden)
    assert not hidden.getObstaclesVisible() and not crate.getObstaclesVisible()
    crate.showSurfaces(False)
    shown = Surface(mesh=Mesh(filename=mesh_file))
    crate.addSurface(shown)
    assert shown.getSurfacesVisible() and not crate.getSurfacesVisible()


def test_configuration_round_trips(workspace, crate):
    config = crate._getConfig()
    assert isinstance(config, item_pb2.CustomItem)
    body = config.body
    assert body.name == "crate" and len(body.surfaces) == len(body.materials) == 3 and len(body.obstacles) == 2
    assert [m.name for m in body.materials] == ["wood", "steel", "wood"] and body.materials[0] == body.materials[2]
    assert [s.material for s in body.surfaces] == ["wood", "steel", "wood"]

    copy = CustomItem(workspace=workspace, name="copy")
    copy._setConfig(config=config)
    surfaces = copy.getSurfaces()
    assert [s._getConfig() for s in surfaces] == list(body.surfaces)
    assert [o._getConfig() for o in copy.getObstacles()] == list(body.obstacles)
    assert surfaces[0].material is surfaces[2].material is not surfaces[1].material
    assert [s.material for s in surfaces] == [s.material for s in crate.getSurfaces()]
    assert copy.getInertia() == crate.getInertia() and copy._getChildren() == surfaces + copy.getObstacles()
    assert copy._getConfig().body == dynamics_pb2.Body(
        name="copy", inertia=body.inertia, surfaces=body.surfaces, obstacles=body.obstacles, materials=body.materials)


def test_the_later_of_two_materials_of_one_name_is_used(workspace, crate):
    config = crate._getConfig()
    config.body.materials[2].base_rgb.red = 0.1
    copy = CustomItem(workspace=workspace, name="copy")
    copy._setConfig(config=config)
    materials = [s.material for s in copy.getSurfaces()]
    assert materials[0] is materials[2] and materials[0].base_rgb[0] == pytest.approx(0.1)


def test_configuring_replaces_the_previous_contents(workspace, crate, mesh_file):
    old = crate._getChildren()[:]
    old_base = crate._getBaseLink()
    stranger = Obstacle(primitive=Box(x=2))
    crate._addChild(child=stranger, parent_link=old_base)  # adopted, but no obstacle of the item
    config = item_pb2.CustomItem()
    config.body.materials.add(name="")
    config.body.surfaces.add(material="").mesh.filename = mesh_file
    crate.setBasePose(P)
    crate._setConfig(config=config)
    [surface] = crate.getSurfaces()
    assert crate.getObstacles() == [] and crate._getChildren() == [stranger, surface]
    assert all(o._parent is crate and o._getBaseLink().parent() is old_base for o in old)  # deleted, left behind
    new_base = crate._getBaseLink()
    assert new_base is not old_base and new_base.parent() is crate._workspace._getOriginLink()
    assert stranger._getBaseLink().parent() is new_base and surface._getBaseLink().parent() is new_base
    assert crate._workspace._getOriginLink().children() == [new_base]
    assert crate.getInertia() == Inertia(mass=0.0, moments=Moments(xx=0.0, yy=0.0, zz=0.0))  # unset in the message


def bad_material(config):
    config.body.surfaces[1].material = "gold"
    return KeyError, "'gold'"


def empty_material(config):
    config.body.surfaces[0].material = ""
    return KeyError, "''"


def missing_mesh(config):
    config.body.surfaces[2].mesh.filename = "no/such/mesh.obj"
    return ValueError, "not found"


@pytest.mark.parametrize("damage", [bad_material, empty_material, missing_mesh])
def test_a_failed_configuration_leaves_the_item_as_it_was(crate, damage):
    before = {"config": crate._getConfig(), "children": crate._getChildren()[:], "base": crate._getBaseLink(),
              "surfaces": crate.getSurfaces(), "inertia": crate.getInertia()}
    config = crate._getConfig()
    error, text = damage(config)
    with pytest.raises(error) as raised:
        crate._setConfig(config=config)
    if error is KeyError:
        assert raised.value.args == (eval(text),)
    else:
        assert text in str(raised.value)
    assert crate._getConfig() == before["config"] and crate._getChildren() == before["children"]
    assert crate._getBaseLink() is before["base"] and crate.getSurfaces() is before["surfaces"]
    assert crate.getInertia() is before["inertia"] and len(crate.getSurfaces()) == 3


def test_deleting_the_item_deletes_its_contents(workspace, crate):
    crate.delete()
    assert workspace.getItems() == [] and crate._getChildren() == []
    assert workspace._getOriginLink().children() == []


def test_dropped_custom_items_are_freed(mesh_file):
    workspace = Workspace()
    crate = make_crate(workspace, mesh_file)
    crate._setConfig(config=crate._getConfig())
    refs = [weakref.ref(obj) for obj in [workspace, crate, *crate._getChildren(), crate.getInertia()]]
    del workspace, crate
    gc.collect()
    assert all(r() is None for r in refs)


def test_desk_loads_from_the_resource_folder(workspace):
    desk = Desk(workspace=workspace, name="desk", check_contact_surface_collision=True)
    assert Desk.REL_ZDF_FILENAME == "desk_description/desk.zdf" and workspace.getItem("desk") is desk
    expected = _Chain()
    expected.load(file=os.path.join(RESOURCE_PATH, Desk.REL_ZDF_FILENAME))
    assert desk._chain._getConfig() == expected._getConfig() and desk._chain._mesh_file_path == RESOURCE_PATH
    assert desk._getBaseLink().parent() is workspace._getOriginLink() and desk.getSurfacesVisible()
    assert len(desk._getBaseLink().getBody().getVisualSurfaces()) > 0
    assert desk.getCheckContactSurfaceCollision() is True
    desk.setBasePose(P)
    assert desk._getConfig() == item_pb2.Desk() and desk._getConfig() is not desk._getConfig()
    desk._setConfig(config=item_pb2.Desk())
    assert desk.getBasePose() is P and desk._chain._getConfig() == expected._getConfig()


def test_a_desk_subclass_loads_its_own_file(workspace, tmp_path):
    chain = dynamics_pb2.Chain()
    chain.bodies.add(name="bench_link")
    path = tmp_path / "bench.zdf"
    from google.protobuf import json_format
    path.write_text(json_format.MessageToJson(chain))

    class Bench(Desk):
        REL_ZDF_FILENAME = str(path)  # an absolute name replaces the folder in the join

    bench = Bench(workspace=workspace, name="bench")
    assert list(bench._chain._links) == ["bench_link"] and workspace.getItem("bench") is bench

    class Missing(Desk):
        REL_ZDF_FILENAME = "desk_description/no_such_desk.zdf"

    with pytest.raises(AssertionError):
        Missing(workspace=workspace, name="missing")
    assert workspace.getItems() == ["bench"]


def test_item_subclass_is_filed_as_an_item(workspace):
    class Shelf(CustomItem):
        pass

    shelf = Shelf(workspace=workspace, name="shelf")
    assert workspace.getItem("shelf") is shelf and isinstance(shelf, Item)
    assert "  Items\n    'shelf' (type=Shelf)\n  Cameras\n" in str(workspace)
    shelf.delete()
    assert workspace.getItems() == []
