import operator

import numpy as np
import pytest
import transforms3d.axangles as axangles
import transforms3d.euler as euler

from halvorn import constants
from halvorn.pose import Pose, euler2orientation

PI = np.pi


@pytest.fixture
def a():
    return Pose([1, 0, 0], [0, 0, PI / 2])


@pytest.fixture
def b():
    return Pose(position=[0, 1, 0])


def test_default_is_identity():
    p = Pose()
    np.testing.assert_array_equal(p.position(), [0, 0, 0])
    np.testing.assert_array_equal(p.orientation(), [0, 0, 0])
    np.testing.assert_array_equal(p.rotation(), np.eye(3))
    np.testing.assert_array_equal(p.toVector(), np.zeros(6))
    assert p.position().dtype == np.float64


def test_worked_examples(a, b):
    ab = a @ b
    np.testing.assert_allclose(ab.position(), [0, 0, 0], atol=1e-15)
    np.testing.assert_allclose(ab.orientation(), [0, 0, PI / 2])
    d = a - b
    np.testing.assert_allclose(d.position(), [1, -1, 0])
    np.testing.assert_allclose(d.orientation(), [0, 0, PI / 2])
    d = b - a
    np.testing.assert_allclose(d.position(), [-1, 1, 0])
    np.testing.assert_allclose(d.orientation(), [0, 0, -PI / 2])
    inv = a.inverse()
    np.testing.assert_allclose(inv.position(), [0, 1, 0], atol=1e-15)
    np.testing.assert_allclose(inv.orientation(), [0, 0, -PI / 2])
    np.testing.assert_allclose((a @ inv).toVector(), np.zeros(6), atol=1e-15)
    np.testing.assert_allclose((a - a).toVector(), np.zeros(6), atol=1e-15)


def test_operands_are_unchanged(a, b):
    before = (a.toVector(), b.toVector())
    a @ b, a - b, a.inverse(), a.rotation()
    np.testing.assert_array_equal(a.toVector(), before[0])
    np.testing.assert_array_equal(b.toVector(), before[1])


def test_algebra_matches_transforms3d_oracle():
    rng = np.random.default_rng(3)
    for _ in range(50):
        a = Pose(rng.uniform(-1, 1, 3), rng.uniform(-2, 2, 3))
        b = Pose(rng.uniform(-1, 1, 3), rng.uniform(-2, 2, 3))
        ra = axangles.axangle2mat(a.orientation(), np.linalg.norm(a.orientation()))
        rb = axangles.axangle2mat(b.orientation(), np.linalg.norm(b.orientation()))
        c = a @ b
        np.testing.assert_allclose(c.rotation(), ra @ rb, atol=1e-12)
        np.testing.assert_allclose(c.position(), ra @ b.position() + a.position(), atol=1e-12)
        assert np.linalg.norm(c.orientation()) <= PI + 1e-12
        d = a - b
        np.testing.assert_allclose(d.rotation(), ra @ rb.T, atol=1e-12)
        np.testing.assert_allclose(d.position(), a.position() - b.position())
        i = a.inverse()
        np.testing.assert_allclose(i.position(), -ra.T @ a.position(), atol=1e-12)


@pytest.mark.parametrize("angle", [1e-9, 1e-6, 0.3, PI - 1e-6, PI - 1e-9])
def test_rotation_round_trip_is_accurate(angle):
    axis = np.array([0.3, -0.5, 0.8]) / np.linalg.norm([0.3, -0.5, 0.8])
    p = Pose(orientation=angle * axis)
    q = Pose()
    q.setRotation(p.rotation())
    np.testing.assert_allclose(q.orientation(), angle * axis, rtol=1e-12, atol=0)


def test_small_angle_turns_about_z():
    tol = constants.SMALL_ANGLE_TOL
    angle, axis = Pose._AnglesToAngleAndAxis([0, 0, 0])
    assert angle == 0 and list(axis) == [0, 0, 1]
    angle, axis = Pose._AnglesToAngleAndAxis([tol, 0, 0])
    assert angle == tol and list(axis) == [0, 0, 1]
    angle, axis = Pose._AnglesToAngleAndAxis([PI / 2, 0, 0])
    assert angle == PI / 2 and list(axis) == [1, 0, 0]
    np.testing.assert_allclose(Pose(orientation=[tol, 0, 0]).rotation(),
                               axangles.axangle2mat([0, 0, 1], tol), atol=0)


def test_rotation_vector_is_stored_as_given():
    p = Pose(orientation=[0, 0, 3 * PI])
    np.testing.assert_array_equal(p.orientation(), [0, 0, 3 * PI])
    np.testing.assert_allclose((Pose() @ p).orientation(), [0, 0, PI])


def test_vector_form():
    p = Pose.CreateFromVector([1, 2, 3, 0.1, 0.2, 0.3])
    np.testing.assert_array_equal(p.toVector(), [1, 2, 3, 0.1, 0.2, 0.3])
    p.fromVector(np.arange(6.0))
    np.testing.assert_array_equal(p.position(), [0, 1, 2])
    np.testing.assert_array_equal(p.orientation(), [3, 4, 5])


def test_array_semantics():
    values = [1.0, 2.0, 3.0]
    p = Pose(values)
    values[0] = 9
    assert p.position()[0] == 1
    assert p.position() is p.position() and p._pos_xyz is p.position()
    p.position()[1] = 7
    p.orientation()[2] = 0.5
    np.testing.assert_array_equal(p.toVector(), [1, 7, 3, 0, 0, 0.5])
    old = p.position()
    p.setPosition([4, 5, 6])
    np.testing.assert_array_equal(old, [1, 7, 3])
    q = Pose()
    q.setPosition(p.position())
    assert q.position() is not p.position()


@pytest.mark.parametrize("make", [
    lambda: Pose(), lambda: Pose(PA, RA), lambda: Pose(PA, RA) @ Pose(PB, RB), lambda: Pose(PA, RA) - Pose(PB, RB),
    lambda: Pose(PA, RA).inverse(), lambda: Pose.CreateFromVector(PA + RA), lambda: _Sub(PA, RA) @ Pose(PB, RB),
])
def test_the_arrays_of_any_pose_are_its_storage(make):
    p = make()
    expected = p.toVector()
    position, orientation = p.position(), p.orientation()
    assert p.position() is position and p._rot_xyz is orientation
    position[0] += 1.0
    orientation[2] += 0.5
    np.testing.assert_array_equal(p.toVector(), expected + [1, 0, 0, 0, 0, 0.5])
    np.testing.assert_array_equal((p @ Pose()).position(), position)
    np.testing.assert_allclose(p.rotation(), Pose(orientation=orientation).rotation(), rtol=0, atol=0)
    p.setOrientation([0, 0, 0])
    assert p.orientation() is not orientation and p.position() is position
    np.testing.assert_array_equal(orientation, expected[3:] + [0, 0, 0.5])


@pytest.mark.parametrize("call", [
    lambda p: p.setPosition([1, 2]),
    lambda p: p.setOrientation([1, 2, 3, 4]),
    lambda p: p.setRotation(np.eye(3, 4)),
    lambda p: p.setRotation(5.0),
    lambda p: p.fromVector([1, 2, 3, 4, 5]),
    lambda p: p.fromVector([1, 2]),
    lambda p: p.fromVector(list(range(7))),
])
def test_wrong_lengths_raise_and_keep_the_pose(call):
    p = Pose([1, 2, 3], [0.1, 0.2, 0.3])
    with pytest.raises(AssertionError):
        call(p)
    np.testing.assert_array_equal(p.toVector(), [1, 2, 3, 0.1, 0.2, 0.3])


def test_errors_of_other_kinds():
    with pytest.raises(TypeError):
        Pose().setPosition(3.0)
    with pytest.raises(TypeError):
        Pose() @ [1, 2, 3]
    with pytest.raises(ValueError):
        Pose().setRotation(2 * np.eye(3))
    with pytest.raises(AssertionError):
        Pose._AnglesToAngleAndAxis([1, 2])


def test_assertions_run_under_optimize(run_optimized):
    result = run_optimized(
        "from halvorn.pose import Pose\n"
        "p = Pose()\n"
        "try:\n"
        "    p.fromVector([1, 2, 3, 4, 5])\n"
        "except AssertionError:\n"
        "    print('raised', list(p.toVector()))\n")
    assert result.stdout.strip() == "raised [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]", result.stderr


AXES = ["xyz", "xyx", "xzy", "xzx", "yzx", "yzy", "yxz", "yxy", "zxy", "zxz", "zyx", "zyz"]


@pytest.mark.parametrize("axes", AXES + ["ZYX", "XyZ"])
def test_euler_matches_transforms3d(axes):
    u = [0.3, -1.1, 2.0]
    axis, angle = euler.euler2axangle(*u, axes="s" + axes.lower())
    np.testing.assert_allclose(
        axangles.axangle2mat(euler2orientation(u, axes), np.linalg.norm(euler2orientation(u, axes))),
        axangles.axangle2mat(axis, angle), atol=1e-12)


def test_euler_examples_and_errors():
    np.testing.assert_allclose(euler2orientation([0, 0, PI / 2]), [0, 0, PI / 2])
    np.testing.assert_allclose(euler2orientation([PI / 2, 0, 0], axes="ZYX"), [0, 0, PI / 2])
    with pytest.raises(AssertionError):
        euler2orientation([1, 2])
    with pytest.raises(KeyError):
        euler2orientation([1, 2, 3], "xxy")


@pytest.mark.parametrize("value, error", [
    ("abc", ValueError), (["x", "y", "z"], ValueError), ({0: 1, 1: 2, 2: 3}, TypeError),
    ([1, 10 ** 400, 3], OverflowError),
])
def test_non_numeric_input_raises_numpy_errors(value, error):
    p = Pose([1, 2, 3])
    with pytest.raises(error):
        p.setPosition(value)
    np.testing.assert_array_equal(p.position(), [1, 2, 3])


def _unaligned():
    return np.frombuffer(b"\0" + np.array([4.0, 5.0, 6.0]).tobytes(), dtype=np.float64, offset=1)


@pytest.mark.parametrize("make", [
    lambda: np.arange(9.0)[3:6], lambda: np.arange(9.0)[::3], lambda: np.arange(3.0)[::-1],
    lambda: np.arange(3.0, 6.0).reshape(3, 1), lambda: np.arange(3.0, 6.0).astype(">f8"),
    lambda: np.arange(3, 6), lambda: np.arange(3.0, 6.0).astype(np.float32), _unaligned,
    lambda: np.ma.masked_array([3.0, 4.0, 5.0], mask=[0, 1, 0]),
])
def test_arrays_of_any_layout_are_read_as_numbers_and_copied(make):
    values = make()
    expected = np.asarray(values, dtype=np.float64).ravel()
    p = Pose(values, values)
    for stored in (p.position(), p.orientation()):
        np.testing.assert_array_equal(stored, expected)
        assert stored.dtype == np.float64 and stored.shape == (3,) and not np.shares_memory(stored, values)


@pytest.mark.parametrize("reinterpret", [
    lambda a: setattr(a, "dtype", np.dtype(">f8")),
    lambda a: setattr(a, "strides", (0,)),
])
def test_arrays_reinterpreted_in_place_are_refused(reinterpret):
    p = Pose([1, 2, 3])
    reinterpret(p.position())
    with pytest.raises(AssertionError):
        p.toVector()


@pytest.mark.parametrize("call", [lambda p: p.position(), lambda p: p.toVector(), lambda p: p @ Pose(),
                                  lambda p: p.setPosition([0, 0, 0])])
def test_a_pose_whose_init_never_ran_raises(call):
    with pytest.raises(RuntimeError, match="never initialised: its __init__ did not run"):
        call(Pose.__new__(Pose))


class _Sub(Pose):
    pass


class _Overrides(Pose):
    def __matmul__(self, other):
        return "overridden"


PA, RA, PB, RB = [0.1, -0.2, 0.3], [0.4, -0.7, 1.1], [-0.5, 0.25, 0.8], [-1.3, 0.2, 0.6]


@pytest.mark.parametrize("op", [operator.matmul, operator.sub])
@pytest.mark.parametrize("left, right", [(_Sub, Pose), (Pose, _Sub), (_Sub, _Sub)])
def test_products_take_subclasses_as_they_take_poses(op, left, right):
    expected = op(Pose(PA, RA), Pose(PB, RB))
    a, b = left(PA, RA), right(PB, RB)
    c = op(a, b)
    assert type(c) is Pose and type(expected) is Pose
    np.testing.assert_array_equal(c.toVector(), expected.toVector())
    for result in (c, expected):
        assert result.position().dtype == np.float64 and result.orientation().dtype == np.float64
        assert not any(np.shares_memory(result.position(), x) for x in (a.position(), b.position()))


def test_products_called_by_name_and_overridden():
    a, b = Pose(PA, RA), Pose(PB, RB)
    np.testing.assert_array_equal(Pose.__matmul__(a, other=b).toVector(), (a @ b).toVector())
    np.testing.assert_array_equal(Pose.__sub__(a, b).toVector(), (a - b).toVector())
    assert _Overrides(PA, RA) @ b == "overridden"
    with pytest.raises(TypeError):
        Pose.__matmul__(a, b, b)


@pytest.mark.parametrize("call", [lambda p: Pose() @ p, lambda p: Pose() - p, lambda p: p - Pose()])
def test_products_with_a_pose_whose_init_never_ran_raise(call):
    with pytest.raises(RuntimeError, match="never initialised: its __init__ did not run"):
        call(Pose.__new__(Pose))


@pytest.mark.parametrize("call", [lambda p: p @ Pose(), lambda p: Pose() @ p, lambda p: p - Pose()])
def test_products_refuse_arrays_reinterpreted_in_place(call):
    p = Pose([1, 2, 3])
    p.orientation().strides = (0,)
    with pytest.raises(AssertionError):
        call(p)
