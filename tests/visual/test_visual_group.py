"""Visual groups: the elements of one chain and the bounding box fitted around them."""
import pytest
from draxen.api import shape_pb2

from halvorn.constants import LARGE_FLOAT
from halvorn.pose import Pose
from halvorn.visual import (VisualBoundingBox, VisualCoordinate, VisualGroup, VisualObstacle, VisualSurface,
                            VisualTrajectory)

L = LARGE_FLOAT
EMPTY = [L, -L, L, -L, L, -L]


def box(size, position=(0, 0, 0)):
    obstacle = VisualObstacle()
    obstacle._createBox(size=size)
    obstacle.setPose(Pose(position))
    return obstacle


def test_new_group():
    elements = [box([1, 1, 1]), VisualCoordinate()]
    group = VisualGroup(elements=elements)
    assert isinstance(group._bbox, VisualBoundingBox)
    assert group._bbox.visible() == 0
    assert group._elements is elements
    listed = group.elements()
    assert listed == [group._bbox] + elements
    assert listed is not group.elements()


@pytest.mark.parametrize("order", [0, 1])
def test_bounds_are_the_union(order):
    a, b = box([1, 1, 1], position=(0.5, 0, 0)), box([1, 2, 4], position=(2.5, 0, 1))
    group = VisualGroup(elements=[a, b] if order == 0 else [b, a])
    assert group.getBounds() == pytest.approx([0, 3, -1, 1, -1, 3])


def test_frames_do_not_widen_it():
    surface_like = box([2, 2, 2])
    far_frame = VisualCoordinate()
    far_frame.setPose(Pose([100, 100, 100]))
    alone = VisualGroup(elements=[surface_like]).getBounds()
    assert VisualGroup(elements=[VisualCoordinate(), surface_like, far_frame]).getBounds() == alone


@pytest.mark.parametrize("elements", [[], [VisualCoordinate(), VisualCoordinate()]])
def test_nothing_that_counts(elements):
    assert VisualGroup(elements=elements).getBounds() == EMPTY


def test_elements_without_geometry_do_not_widen_it():
    # VTK reports (1, -1, 1, -1, 1, -1) for them: taken index by index it would stretch the box over [-1, 1]
    surface = VisualSurface()
    obstacle = VisualObstacle()
    obstacle._setConfig(config=shape_pb2.Obstacle())
    empty_path = VisualTrajectory()
    small = box([0.2, 0.2, 0.2], position=(5, 5, 5))
    assert VisualGroup(elements=[surface, obstacle, empty_path, small]).getBounds() == \
        pytest.approx([4.9, 5.1, 4.9, 5.1, 4.9, 5.1])
    assert VisualGroup(elements=[surface, obstacle]).getBounds() == EMPTY


def test_hidden_elements_count():
    hidden = box([1, 1, 1], position=(10, 0, 0))
    hidden.show(False)
    assert VisualGroup(elements=[hidden]).getBounds() == pytest.approx([9.5, 10.5, -0.5, 0.5, -0.5, 0.5])


def test_box_is_fitted_only_when_asked():
    element = box([1, 1, 1])
    group = VisualGroup(elements=[element])
    group.showBoundingBox(show=True)
    assert group._bbox.visible() == 1
    assert group._bbox._getBounds() == pytest.approx([-0.5, 0.5] * 3)
    element.setPose(Pose([3, 0, 0]))
    assert group._bbox._getBounds() == pytest.approx([-0.5, 0.5] * 3)
    group.showBoundingBox(show=False)  # refits before hiding
    assert group._bbox.visible() == 0
    assert group._bbox._getBounds() == pytest.approx([2.5, 3.5, -0.5, 0.5, -0.5, 0.5])
    element.setPose(Pose([0, 0, 7]))
    group.update()
    assert group._bbox._getBounds() == pytest.approx([-0.5, 0.5, -0.5, 0.5, 6.5, 7.5])


def test_show_bounding_box_needs_its_argument():
    with pytest.raises(TypeError):
        VisualGroup(elements=[]).showBoundingBox()


def test_python_elements_and_overrides():
    class Custom(VisualObstacle):
        def _getBounds(self):
            return [0, 1, 0, 1, 0, 1]

    class Duck:
        def _getBounds(self):
            return (-2, -1, 0, 0, 0, 0)

    assert VisualGroup(elements=[Custom(), Duck()]).getBounds() == [-2, 1, 0, 1, 0, 1]

    class Short:
        def _getBounds(self):
            return [0, 1]

    with pytest.raises(AssertionError):
        VisualGroup(elements=[Short()]).getBounds()


def test_nested_groups_count_with_their_elements():
    inner = VisualGroup(elements=[box([1, 1, 1], position=(5, 0, 0))])
    outer = VisualGroup(elements=[box([1, 1, 1]), inner, inner])  # the same group twice is no loop
    assert outer.getBounds() == pytest.approx([-0.5, 5.5, -0.5, 0.5, -0.5, 0.5])


LOOPS = {
    "itself among its elements": "g = VisualGroup(elements=[]); g._elements.append(g)",
    "two groups inside each other": "g = VisualGroup(elements=[]); g._elements.append(VisualGroup(elements=[g]))",
    "elements() answering itself": ("class G(VisualGroup):\n    def elements(self):\n        return [self]\n"
                                   "g = G(elements=[])"),
    "_getBounds coming back": "g = VisualGroup(elements=[]); g._getBounds = g.getBounds; g._elements.append(g)",
    "a subclass's _getBounds coming back": ("class G(VisualGroup):\n    def _getBounds(self):\n"
                                            "        return self.getBounds()\n"
                                            "g = G(elements=[]); g._elements.append(g)"),
}


@pytest.mark.parametrize("loop", LOOPS)
def test_a_group_inside_itself_raises(run_isolated, tmp_path, loop):
    result = run_isolated(
        "import sys\nfrom halvorn.visual import VisualGroup, renderToPng\nsys.setrecursionlimit(100000)\n" +
        LOOPS[loop] + "\n"
        f"for call in (g.getBounds, lambda: renderToPng([g], {str(tmp_path / 'never.png')!r})):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
        "    else:\n"
        "        print('no loop')\n")
    assert result.returncode == 0, result.stderr
    expected = {"elements() answering itself": ["no loop"]}.get(loop, ["A visual group contains itself"])
    assert result.stdout.split("\n")[:-1] == expected + ["A visual group contains itself"]
    assert not (tmp_path / "never.png").exists()


@pytest.mark.parametrize("emptied", ["outer", "inner"])
def test_bounds_count_every_element_listed_when_the_walk_starts(emptied):
    asked, detaching, walked = [], None, None

    class Measured(VisualObstacle):
        def _getBounds(self):
            asked.append(self.tag)
            if self.tag == detaching:
                del walked[1:]
            return super()._getBounds()

    boxes = []
    for tag in range(6):
        boxes.append(Measured())
        boxes[-1]._createBox(size=[1, 1, 1])
        boxes[-1].setPose(Pose([2.0 * tag, 0, 0]))
        boxes[-1].tag = tag
    inner = VisualGroup(elements=boxes[2:5])
    group = VisualGroup(elements=boxes[:2] + [inner, boxes[5]])
    expected = VisualGroup(elements=list(boxes)).getBounds()
    asked.clear()
    detaching, walked = (0, group._elements) if emptied == "outer" else (2, inner._elements)
    # an element whose _getBounds takes the others out of a group's list does not cut the walk short
    assert group.getBounds() == pytest.approx(expected) and asked == list(range(6))
