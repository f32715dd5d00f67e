"""Trajectories and point clouds: elements drawn from data handed over at run time."""
import numpy as np
import pytest
from vtkmodules.vtkCommonColor import vtkNamedColors
from vtkmodules.vtkCommonCore import vtkIdList
from vtkmodules.vtkFiltersCore import vtkTubeFilter

from halvorn.pose import Pose
from halvorn.visual import VisualPointcloud, VisualTrajectory

PATH = [[0, 0, 0], [1, 0, 0], [1, 2, 0], [1, 2, 3]]


def line_ids(trajectory):
    lines = trajectory._polyData.GetLines()
    assert lines.GetNumberOfCells() == 1
    ids = vtkIdList()
    lines.GetCellAtId(0, ids)
    return [ids.GetId(i) for i in range(ids.GetNumberOfIds())]


def points_of(poly_data):
    return [list(poly_data.GetPoint(i)) for i in range(poly_data.GetNumberOfPoints())]


class TestTrajectory:
    def test_defaults(self):
        trajectory = VisualTrajectory()
        assert trajectory._use_tube is True
        assert isinstance(trajectory._tubeFilter, vtkTubeFilter)
        assert trajectory._tubeFilter.GetRadius() == 0.005
        assert trajectory._tubeFilter.GetNumberOfSides() == 50
        prop = trajectory._getActor().GetProperty()
        assert prop.GetOpacity() == 0.5
        assert prop.GetColor() == pytest.approx(tuple(vtkNamedColors().GetColor3d("Peacock")))
        assert trajectory._getShapeSource() is None
        assert trajectory._getActor().GetMapper().GetInputAlgorithm() is trajectory._tubeFilter

    def test_new_trajectory_draws_nothing(self):
        trajectory = VisualTrajectory()
        assert trajectory._polyData.GetNumberOfPoints() == 0
        assert trajectory._getBounds() == [1, -1, 1, -1, 1, -1]

    def test_positions_in_order(self):
        trajectory = VisualTrajectory(radius_m=0.01)
        trajectory.setPositions(positions=PATH)
        assert points_of(trajectory._polyData) == PATH
        assert line_ids(trajectory) == [0, 1, 2, 3]
        # a tube of radius 0.01 around the path, open at both ends
        assert trajectory._getBounds() == pytest.approx([0, 1.01, -0.01, 2.01, -0.01, 3], abs=1e-3)

    @pytest.mark.parametrize("positions, ids", [([], []), ([[1, 2, 3]], [0])])
    def test_empty_and_single(self, positions, ids):
        trajectory = VisualTrajectory()
        trajectory.setPositions(positions)
        assert trajectory._polyData.GetNumberOfPoints() == len(positions)
        assert line_ids(trajectory) == ids

    def test_as_a_line(self):
        trajectory = VisualTrajectory(color="Red", opacity=1.0, use_tube=False)
        assert trajectory._use_tube is False
        assert not hasattr(trajectory, "_tubeFilter")
        trajectory.setPositions(np.array(PATH, dtype=float))
        assert trajectory._getActor().GetMapper().GetInput() is trajectory._polyData
        assert trajectory._getBounds() == pytest.approx([0, 1, 0, 2, 0, 3])
        assert trajectory._getActor().GetProperty().GetColor() == (1, 0, 0)

    def test_second_set_replaces_the_first(self):
        trajectory = VisualTrajectory()
        trajectory.setPositions(PATH)
        trajectory.setPositions([(5, 5, 5), (6, 6, 6)])
        assert points_of(trajectory._polyData) == [[5, 5, 5], [6, 6, 6]]
        assert line_ids(trajectory) == [0, 1]

    @pytest.mark.parametrize("bad", [[[0, 0, 0], [1, 2]], [[0, 0, 0], [1, 2, 3, 4]], np.zeros((3, 2))])
    def test_wrong_length_keeps_the_previous_line(self, bad):
        trajectory = VisualTrajectory()
        trajectory.setPositions(PATH)
        with pytest.raises(AssertionError):
            trajectory.setPositions(bad)
        assert points_of(trajectory._polyData) == PATH
        assert line_ids(trajectory) == [0, 1, 2, 3]

    def test_placed_like_any_element(self):
        trajectory = VisualTrajectory(use_tube=False)
        trajectory.setPositions(PATH)
        trajectory.setPose(Pose([10, 0, 0]))
        assert trajectory._getBounds() == pytest.approx([10, 11, 0, 2, 0, 3])


class TestPointcloud:
    def test_defaults(self):
        cloud = VisualPointcloud()
        assert cloud._glyph3d.GetScaleFactor() == 0.002
        assert cloud._glyph3d.GetInputConnection(1, 0).GetProducer() is cloud._cubeSource
        assert cloud._cubeSource.GetXLength() == 1.0  # VTK's default cube
        prop = cloud._getActor().GetProperty()
        assert prop.GetOpacity() == 1.0
        assert prop.GetColor() == pytest.approx(tuple(vtkNamedColors().GetColor3d("aquamarine")))
        assert cloud._polyData.GetNumberOfPoints() == 0
        assert cloud._getBounds() == [1, -1, 1, -1, 1, -1]

    def test_points_drawn_as_cubes(self):
        cloud = VisualPointcloud(width_m=0.1)
        cloud.setPoints(pointcloud=[[0, 0, 0], [1, 2, 3]])
        assert points_of(cloud._polyData) == [[0, 0, 0], [1, 2, 3]]
        assert cloud._polyData.GetNumberOfCells() == 0
        assert cloud._glyph3d.GetOutput().GetNumberOfPolys() == 12  # six faces per cube
        assert cloud._getBounds() == pytest.approx([-0.05, 1.05, -0.05, 2.05, -0.05, 3.05])

    def test_array_and_message_points(self):
        from draxen.api import image_pb2
        from halvorn.conversions import _pbToPointcloud
        message = image_pb2.PointCloud32(points=[image_pb2.Point32(x=1, y=2, z=3), image_pb2.Point32(x=-1)])
        cloud = VisualPointcloud()
        cloud.setPoints(_pbToPointcloud(message))
        assert points_of(cloud._polyData) == [[1, 2, 3], [-1, 0, 0]]
        big = np.random.default_rng(1).uniform(-1, 1, (20000, 3))
        cloud.setPoints(big)
        assert cloud._polyData.GetNumberOfPoints() == 20000
        assert cloud._polyData.GetPoint(12345) == pytest.approx(big[12345])

    def test_wrong_length_keeps_the_previous_cloud(self):
        cloud = VisualPointcloud()
        cloud.setPoints([[1, 1, 1]])
        with pytest.raises(AssertionError):
            cloud.setPoints([[0, 0, 0], [1, 2]])
        assert points_of(cloud._polyData) == [[1, 1, 1]]

    def test_second_set_replaces_the_first(self):
        cloud = VisualPointcloud()
        cloud.setPoints([[1, 1, 1], [2, 2, 2]])
        cloud.setPoints([[3, 3, 3]])
        assert points_of(cloud._polyData) == [[3, 3, 3]]


def test_length_checks_hold_under_optimisation(run_optimized):
    result = run_optimized(
        "from halvorn.visual import VisualPointcloud, VisualTrajectory\n"
        "for element, update in [(VisualTrajectory(), 'setPositions'), (VisualPointcloud(), 'setPoints')]:\n"
        "    try:\n        getattr(element, update)([[1, 2]])\n    except AssertionError:\n        print('raised')\n")
    assert result.stdout.split() == ["raised", "raised"], result.stderr
