import numpy as np
import pytest
from draxen.api import image_pb2, material_pb2, math_pb2

from halvorn import conversions as cv
from halvorn.pose import Pose


def test_vectorx_round_trip_and_copies():
    msg = cv._vectorxToPb([0.5, -1.0, 2.0])
    assert list(msg.q) == [0.5, -1.0, 2.0]
    back = cv._pbToVectorX(msg)
    back[0] = 9
    assert msg.q[0] == 0.5
    assert cv._pbToVectorX(math_pb2.VectorX()).size == 0
    assert len(cv._vectorxToPb([]).q) == 0


@pytest.mark.parametrize("u", [[1, 2, 3], (1.0, 2.0, 3.0), np.array([1.0, 2.0, 3.0])])
def test_vector3_and_colour_accept_sequences(u):
    assert (cv._vector3ToPb(u).x, cv._vector3ToPb(u).z) == (1, 3)
    assert cv._colorRgbToPb(u).blue == 3
    np.testing.assert_array_equal(cv._pbToVector3(cv._vector3ToPb(u)), [1, 2, 3])
    np.testing.assert_array_equal(cv._pbToColorRgb(cv._colorRgbToPb(u)), [1, 2, 3])


@pytest.mark.parametrize("convert, n", [
    (cv._vector3ToPb, 2), (cv._vector3ToPb, 4), (cv._colorRgbToPb, 2), (cv._colorRgbToPb, 4),
    (cv._spatial3ToPb, 5), (cv._spatial3ToPb, 7),
])
def test_wrong_lengths(convert, n):
    with pytest.raises(AssertionError):
        convert(list(range(n)))


def test_spatial3():
    msg = cv._spatial3ToPb([1, 2, 3, 4, 5, 6])
    assert (msg.linear.x, msg.linear.y, msg.linear.z) == (1, 2, 3)
    assert (msg.angular.x, msg.angular.y, msg.angular.z) == (4, 5, 6)
    np.testing.assert_array_equal(cv._pbToSpatial3(msg), [1, 2, 3, 4, 5, 6])
    np.testing.assert_array_equal(cv._pbToSpatial3(math_pb2.Spatial3()), np.zeros(6))


def test_pose3():
    p = cv._pbToPose3(math_pb2.Pose3())
    assert isinstance(p, Pose)
    np.testing.assert_array_equal(p.toVector(), np.zeros(6))
    msg = cv._pose3ToPb(Pose([1, 2, 3], [0.1, 0.2, 0.3]))
    assert isinstance(msg, math_pb2.Pose3)
    assert (msg.position.y, msg.orientation.z) == (2, 0.3)
    np.testing.assert_array_equal(cv._pbToPose3(msg).toVector(), [1, 2, 3, 0.1, 0.2, 0.3])


def test_units():
    assert cv.in2m(39.3701) == 1.0
    assert cv.m2in(1) == 39.3701
    assert cv.in2m(1) == pytest.approx(0.0253999862, rel=1e-8)
    assert cv.in2m(1) != 0.0254
    assert isinstance(cv.in2m([1, 2]), np.ndarray) and cv.in2m([1, 2]).shape == (2,)
    assert cv.rad2deg(np.pi) == 180.0
    assert cv.deg2rad(180) == np.pi
    assert isinstance(cv.rad2deg([0, np.pi]), np.ndarray)


def test_pointcloud():
    assert cv._pbToPointcloud(image_pb2.PointCloud32()) == []
    cloud = image_pb2.PointCloud32(points=[image_pb2.Point32(x=1, y=2, z=3), image_pb2.Point32(x=4, y=5, z=6)])
    points = cv._pbToPointcloud(cloud)
    assert len(points) == 2
    np.testing.assert_array_equal(points[1], [4, 5, 6])


def _jpeg(width=32, height=16):
    from vtkmodules.util.numpy_support import numpy_to_vtk
    from vtkmodules.vtkCommonDataModel import vtkImageData
    from vtkmodules.vtkIOImage import vtkJPEGWriter

    rgb = np.zeros((height, width, 3), np.uint8)
    rgb[:, :, 0] = 220
    rgb[:, width // 2:, 2] = 180
    image = vtkImageData()
    image.SetDimensions(width, height, 1)
    # VTK's rows run bottom to top
    image.GetPointData().SetScalars(numpy_to_vtk(rgb[::-1].reshape(-1, 3).copy()))
    writer = vtkJPEGWriter()
    writer.SetInputData(image)
    writer.SetQuality(95)
    writer.WriteToMemoryOn()
    writer.Write()
    from vtkmodules.util.numpy_support import vtk_to_numpy
    return vtk_to_numpy(writer.GetResult()).tobytes(), rgb


def test_decode_jpeg():
    data, rgb = _jpeg()
    image = cv._decodeJpegToMat(data)
    assert image.shape == (16, 32, 3) and image.dtype == np.uint8
    assert np.abs(image.astype(int) - rgb).mean() < 3
    assert cv._decodeJpegToMat(bytearray(data)).shape == (16, 32, 3)


def test_decode_bad_jpeg():
    data, _ = _jpeg()
    for bad in (b"not a jpeg", data[: len(data) // 2], b""):
        with pytest.raises(ValueError):
            cv._decodeJpegToMat(bad)
    with pytest.raises(ValueError):  # not a whole number of 4-byte elements
        cv._decodeJpegToMat(data + b"x" * (4 - len(data) % 4 + 1), np.float32)


def test_decode_refuses_huge_declared_size():
    data, _ = _jpeg()
    data = bytearray(data)
    sof = next(i for i in range(len(data) - 1) if data[i] == 0xFF and data[i + 1] in (0xC0, 0xC1, 0xC2))
    data[sof + 5:sof + 9] = b"\xfd\xe8\xfd\xe8"  # 65000 x 65000
    with pytest.raises(ValueError, match="exceeds"):
        cv._decodeJpegToMat(bytes(data))
