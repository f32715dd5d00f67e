"""Python code that a chain or link walk calls (a name list's __bool__ and __contains__, an override of
getRelativePose or pose()) may unhook and free links the walk still stands on. Each case runs in its
own interpreter: before the walks held their links, these read freed memory."""
import pytest

PRELUDE = """
import gc, sys, tempfile
from helpers.chain_messages import add_body, add_joint
from draxen.api import dynamics_pb2
from halvorn.dynamics import _Chain, _Joint, _Link
from halvorn.pose import Pose
from halvorn.visual import VisualCoordinate

events = []

class Tracked(_Link):
    def __del__(self):
        events.append("freed " + self._name)

class Frame(VisualCoordinate):
    def show(self, show=True):
        events.append("shown " + self.owner)
        super().show(show)

    def visible(self):
        events.append("read " + self.owner)
        return super().visible()

def tracked_chain():
    chain = _Chain(mesh_file_path=tempfile.gettempdir())
    links = {{}}
    for name in ("a", "b", "c"):
        link = Tracked(name=name)
        link._visual_coordinate = Frame()
        link._visual_coordinate.owner = name
        links[name] = link
    chain._links = links
    return chain

def drop(chain):
    chain._links.clear()
    gc.collect()
    events.append("dropped")
"""

SWITCH = """
chain = tracked_chain()
class Names(list):
    def __bool__(self):
        if {hook!r} == "__bool__" and "dropped" not in events:
            drop(chain)
        return True
    def __contains__(self, name):
        if {hook!r} == "__contains__" and "dropped" not in events:
            drop(chain)
        return True
result = chain.{switch}(**{arguments})
events.append("returned")
gc.collect()
print(events)
"""


@pytest.fixture
def run(run_isolated):
    def run_code(code):
        result = run_isolated(PRELUDE.format() + code)
        assert result.returncode == 0, result.stderr
        return result.stdout.strip()
    return run_code


@pytest.mark.parametrize("switch, arguments, seen", [
    ("showCoordinates", "dict(show=True, link_names=Names(['a']))", "shown"),
    ("getCoordinatesVisible", "dict(link_names=Names(['a']))", "read"),
])
@pytest.mark.parametrize("hook", ["__bool__", "__contains__"])
def test_visibility_switches_hold_the_links_they_walk(run, switch, arguments, seen, hook):
    events = eval(run(SWITCH.format(hook=hook, switch=switch, arguments=arguments)))
    # every link listed when the switch started is switched, and freed only once it is done
    assert events[:4] == ["dropped", f"{seen} a", f"{seen} b", f"{seen} c"]
    assert sorted(events[4:]) == ["freed a", "freed b", "freed c", "returned"]


UNHOOK = """
top, middle, low = Tracked(name="top"), {middle_class}(name="middle"), Tracked(name="low")
middle.setParent(top)
low.setParent(middle)
middle.getJoint().setBasePose(Pose([0, 0, 1]))
top.getJoint().setBasePose(Pose([5, 0, 0]))
{joint_setup}
del top, middle
position = low.getWorldPose().position().tolist()
gc.collect()
print(position, sorted(events))
"""

# While the middle link's pose is asked, everything around it is unhooked: then nothing but the walk
# holds the middle link (and nothing at all holds the top).
UNHOOKING_LINK = """
class Unhooking(Tracked):
    def getRelativePose(self):
        pose = super().getRelativePose()
        self.removeChild(low)
        self.parent().removeChild(self)
        gc.collect()
        return pose
"""

UNHOOKING_JOINT = """
class Unhooking(_Joint):
    def pose(self):
        middle = low.parent()
        middle.removeChild(low)
        middle.parent().removeChild(middle)
        del middle
        gc.collect()
        return super().pose()
joint = Unhooking()
joint.setBasePose(Pose([0, 0, 1]))
low.parent().setJoint(joint)
"""


@pytest.mark.parametrize("prelude, middle_class, joint_setup", [
    (UNHOOKING_LINK, "Unhooking", ""), ("", "Tracked", UNHOOKING_JOINT)])
def test_a_walk_up_holds_each_link_and_reads_its_parent_again(run, prelude, middle_class, joint_setup):
    # the middle link's pose still counts, the top it no longer hangs under does not
    assert run(prelude + UNHOOK.format(middle_class=middle_class, joint_setup=joint_setup)) == (
        "[0.0, 0.0, 1.0] ['freed middle', 'freed top']")


PLACE = """
from halvorn.dynamics import _Body
from halvorn.visual import VisualObstacle

class Placed(VisualObstacle):  # of a Python class: placed through its own setPose
    def setPose(self, pose):
        events.append("placed " + self.owner)
        if self.owner == "0":
            del walked[1:]  # the others were held by this list alone
            gc.collect()
        super().setPose(pose)

class OwnElements(_Link):
    def getVisualElements(self):
        return self.elements

link = {link_class}(name="link")
link.setBody(_Body())
link.elements = []
walked = {walked}
for owner in range(8):
    element = Placed()
    element.owner = str(owner)
    walked.append(element)
del element
_Chain._updateVisualElementsRecursive(link=link, base_pose=Pose([0, 0, 1]))
print(events)
"""


@pytest.mark.parametrize("link_class, walked", [
    ("_Link", "link.getBody()._visual_surfaces"),
    ("_Link", "link.getBody()._visual_obstacles"),
    ("OwnElements", "link.elements"),  # a link of a Python class places what its getVisualElements lists
])
def test_placing_visits_every_element_listed_when_it_starts(run, link_class, walked):
    # an element whose setPose detaches the others from the list does not cut the walk short
    assert eval(run(PLACE.format(link_class=link_class, walked=walked))) == [f"placed {n}" for n in range(8)]
