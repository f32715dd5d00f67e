import numpy as np
import pytest

from halvorn.math import _ARRAY, _isWithinLower, _isWithinUpper, _numericalJacobian


@pytest.mark.parametrize("value, bound, lower, upper", [
    (1.0, 1.0, True, True),
    (0, 1, False, True),
    (True, 0, True, False),
    (np.float32(2.5), 2.5, True, True),
    (float("nan"), 0.0, False, False),
    ([1, 2, 3], 1, True, False),
    ([1, 2, 3], 3, False, True),
    (np.array([1.0, 2.0]), [1.0, 2.0], True, True),
    ([0.5, 2.0], [1.0, 1.0], False, False),
    ([], 5, True, True),
    (np.array([np.nan]), 0, False, False),
])
def test_inclusive_bounds(value, bound, lower, upper):
    assert _isWithinLower(value, bound) is lower
    assert _isWithinUpper(value=value, upper=bound) is upper


@pytest.mark.parametrize("value, bound", [
    (1.0, [1.0]),
    ((1, 2), 0),
    ("abc", 0),
    (None, 1),
    (1, None),
    ([1], (1,)),
])
def test_unsupported_pairings(value, bound):
    text = f"Bounds not supported for Value {type(value)} and Bound {type(bound)}"
    with pytest.raises(ValueError, match=f"^{__import__('re').escape(text)}$"):
        _isWithinLower(value, bound)


def test_array_kinds():
    assert _ARRAY == (np.ndarray, list)


def test_jacobian_of_linear_function_and_call_order():
    a = np.array([[1.0, 2.0, 3.0], [-4.0, 5.0, 0.5]])
    points = []

    def f(x):
        points.append(x.copy())
        return a @ x

    u = np.array([0.1, 0.2, 0.3])
    np.testing.assert_allclose(_numericalJacobian(f=f, u=u, du=0.01), a, atol=1e-12)
    np.testing.assert_array_equal(u, [0.1, 0.2, 0.3])
    assert len(points) == 6
    expected = [u + s * 0.01 * np.eye(3)[i] for i in range(3) for s in (1, -1)]
    np.testing.assert_allclose(points, expected)


def test_jacobian_edge_cases():
    calls = []
    assert _numericalJacobian(lambda x: calls.append(x), []).size == 0
    assert calls == []
    # a scalar function gives the gradient; an integer u still gets a real step
    np.testing.assert_allclose(_numericalJacobian(lambda x: x @ x, [1, 2]), [2, 4], atol=1e-9)
    with pytest.raises(ZeroDivisionError):
        _numericalJacobian(lambda x: 1 / 0, [1.0])


@pytest.mark.parametrize("value, bound, lower, upper", [
    (np.array([0.0, np.nan]), -1.0, False, False),
    (np.array([[1.0, 2.0], [3.0, 4.0]]), np.array([[1.0, 2.0], [3.0, 4.0]]), True, True),
    (np.array([1.0, 2.0]), np.array([[0.0, 0.0], [5.0, 5.0]]), False, False),  # broadcast, through numpy
    (np.array([1.0, 2.0]), 2, False, True),
])
def test_array_bounds_agree_with_numpy(value, bound, lower, upper):
    assert _isWithinLower(value, bound) is lower is bool(np.all(value >= bound))
    assert _isWithinUpper(value, bound) is upper is bool(np.all(value <= bound))
