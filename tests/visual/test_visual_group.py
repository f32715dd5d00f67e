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
