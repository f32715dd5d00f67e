import numpy as np
import pytest

from draxen.api import math_pb2, probability_pb2
from halvorn.probability import Deterministic, Distribution, Gaussian, Uniform
from halvorn.property import WithProperties, _WithConfig

KINDS = [
    (Deterministic, {"value": [1.0, 2.0]}, {"Value": "value"}),
    (Uniform, {"lower": [0.0, 1.0], "upper": [1.0, 3.0]}, {"Lower Bound": "lower", "Upper Bound": "upper"}),
    (Gaussian, {"mean": [0.5, -1.0], "variance": [4.0, 0.25]}, {"Mean": "mean", "Variance": "variance"}),
]


@pytest.mark.parametrize("kind, arguments, settings", KINDS)
def test_kinds_hold_new_arrays_in_their_properties(kind, arguments, settings):
    given = {key: list(values) for key, values in arguments.items()}
    made = kind(**given)
    assert isinstance(made, Distribution) and isinstance(made, WithProperties) and isinstance(made, _WithConfig)
    assert (made.name(), made.type()) == (kind.__name__, kind.__name__)
    assert list(made.getProperties()) == list(settings)
    for display_name, argument in settings.items():
        prop = made.getProperty(display_name)
        assert (prop._type, prop._units, prop._min, prop._max, prop._help) == (np.ndarray, "-", None, None, None)
        stored = getattr(made, argument)
        assert stored is prop() and getattr(made, "_" + argument) is prop
        np.testing.assert_array_equal(stored, arguments[argument])
        given[argument].append(99.0)  # the caller's list is not the stored array
        assert len(stored) == len(arguments[argument])
    with pytest.raises(AttributeError):
        setattr(made, next(iter(settings.values())), np.zeros(2))


@pytest.mark.parametrize("kind", [Deterministic, Uniform, Gaussian])
def test_defaults_are_empty_and_sample_empty(kind):
    first, second = kind(), kind()
    assert first.sample().shape == (0,)
    for prop, other in zip(first.getProperties().values(), second.getProperties().values()):
        assert prop() is not other()


def test_deterministic_sample_is_the_stored_array():
    made = Deterministic(value=[1.0, 2.0])
    assert made.sample() is made.sample() is made.value
    made.value[0] = 5.0
    np.testing.assert_array_equal(made.sample(), [5.0, 2.0])


@pytest.mark.parametrize("make, draw", [
    (lambda: Uniform(lower=[0.0, 10.0], upper=[1.0, 20.0]),
     lambda: np.random.uniform(low=np.array([0.0, 10.0]), high=np.array([1.0, 20.0]))),
    # Broadcasting: one bound per element against a common one.
    (lambda: Uniform(lower=[0.0], upper=[[1.0, 2.0], [3.0, 4.0]]),
     lambda: np.random.uniform(low=np.array([0.0]), high=np.array([[1.0, 2.0], [3.0, 4.0]]))),
    (lambda: Gaussian(mean=[1.0, -1.0, 0.0], variance=[4.0, 1.0, 0.0]),
     lambda: np.random.normal(loc=np.array([1.0, -1.0, 0.0]), scale=np.array([2.0, 1.0, 0.0]))),
    (lambda: Gaussian(mean=[[0.0], [10.0]], variance=[1.0, 9.0]),
     lambda: np.random.normal(loc=np.array([[0.0], [10.0]]), scale=np.array([1.0, 3.0]))),
])
def test_seeded_draws_are_numpys_own(make, draw):
    made = make()
    np.random.seed(7)
    ours = [made.sample(), made.sample()]
    np.random.seed(7)
    theirs = [draw(), draw()]
    for a, b in zip(ours, theirs):
        assert a.shape == b.shape
        np.testing.assert_array_equal(a, b)
    assert not np.array_equal(ours[0], ours[1])


def test_variance_four_draws_with_standard_deviation_two():
    np.random.seed(3)
    draws = np.array([Gaussian(mean=[0.0], variance=[4.0]).sample()[0] for _ in range(4000)])
    assert abs(draws.std() - 2.0) < 0.1


def test_a_written_property_takes_effect_at_the_next_draw():
    made = Uniform(lower=[0.0], upper=[1.0])
    made._lower(np.array([5.0]))
    made._upper(np.array([5.0]))
    np.testing.assert_array_equal(made.sample(), [5.0])


@pytest.mark.parametrize("variance", [[-1.0], [1.0, -0.5]])
def test_negative_variance_raises_before_drawing(variance):
    made = Gaussian(name="noisy", mean=[0.0] * len(variance), variance=variance)  # accepted as given
    np.testing.assert_array_equal(made.variance, variance)
    np.random.seed(11)
    with pytest.raises(ValueError, match="^Gaussian 'noisy' has a negative variance$"):
        made.sample()
    after = np.random.uniform()
    np.random.seed(11)
    assert after == np.random.uniform()


def test_plain_distribution():
    plain = Distribution()
    assert (plain.name(), plain.type(), plain.getProperties()) == ("Distribution", "Distribution", {})
    with pytest.raises(NotImplementedError):
        plain.sample()
    with pytest.raises(NotImplementedError):
        plain._setConfig(probability_pb2.Distribution())
    assert not Distribution._getConfig(plain).ListFields()


def test_writes_check_the_type_and_keep_the_old_array():
    made = Deterministic(value=[1, 2])
    before = made.value
    with pytest.raises(TypeError, match="^Property 'Value' expects"):
        made._value([3, 4])
    assert made.value is before
    replacement = np.array([3, 4])
    made._value(replacement)
    assert made.value is replacement


@pytest.mark.parametrize("kind, arguments, member", [
    (Deterministic, {"value": [1.0, -2.0]}, "deterministic"),
    (Uniform, {"lower": [0.0], "upper": [2.5]}, "uniform"),
    (Gaussian, {"mean": [0.0, 1.0], "variance": [1.0, 4.0]}, "gaussian"),
])
def test_config_round_trip(kind, arguments, member):
    made = kind(name="custom", **arguments)
    config = Distribution._getConfig(made)
    assert [field.name for field, _ in config.ListFields()] == [member]
    assert getattr(config, member) == made._getConfig()
    rebuilt = Distribution._CreateFromConfig(config)
    assert type(rebuilt) is kind and rebuilt.name() == kind.__name__
    for key, values in arguments.items():
        np.testing.assert_array_equal(getattr(rebuilt, key), values)


def test_kind_messages():
    assert Deterministic(value=[1, 2])._getConfig() == math_pb2.VectorX(q=[1.0, 2.0])
    assert Gaussian(mean=[1], variance=[2])._getConfig() == probability_pb2.Gaussian(
        mean=math_pb2.VectorX(q=[1.0]), variance=math_pb2.VectorX(q=[2.0]))
    made = Uniform(lower=[1.0], upper=[2.0])
    made._setConfig(probability_pb2.Uniform(lower=math_pb2.VectorX(q=[3.0, 4.0])))
    np.testing.assert_array_equal(made.lower, [3.0, 4.0])
    assert made.upper.shape == (0,)


def test_a_load_of_the_wrong_message_changes_nothing():
    made = Gaussian(mean=[1.0], variance=[2.0])
    before = (made.mean, made.variance)
    with pytest.raises(AttributeError):
        made._setConfig(probability_pb2.Uniform())
    assert (made.mean, made.variance) == before


def test_subclass_of_a_kind_writes_no_member_and_reads_back_plain():
    class Narrow(Uniform):
        pass

    config = Distribution._getConfig(Narrow(lower=[0.0], upper=[1.0]))
    assert not config.ListFields()
    rebuilt = Distribution._CreateFromConfig(config)
    assert type(rebuilt) is Distribution and rebuilt.name() == "Distribution"
    with pytest.raises(NotImplementedError):
        rebuilt.sample()


def test_first_member_set_decides():
    config = probability_pb2.Distribution(uniform=probability_pb2.Uniform(upper=math_pb2.VectorX(q=[1.0])),
                                          gaussian=probability_pb2.Gaussian())
    assert type(Distribution._CreateFromConfig(config)) is Uniform
    config.deterministic.SetInParent()
    assert type(Distribution._CreateFromConfig(config)) is Deterministic


@pytest.mark.parametrize("typename", ["gaussian", "Gaussian", "GAUSSIAN", "gAuSsIaN"])
def test_create_from_typename_in_any_letter_case(typename):
    made = Distribution.CreateFromTypename(typename, 3)
    assert type(made) is Gaussian and made.name() == "Gaussian"
    np.testing.assert_array_equal(made.mean, np.zeros(3))
    np.testing.assert_array_equal(made.variance, np.ones(3))


@pytest.mark.parametrize("typename, kind, arrays", [
    ("Deterministic", Deterministic, {"value": np.zeros(2)}),
    ("UNIFORM", Uniform, {"lower": np.zeros(2), "upper": np.ones(2)}),
])
def test_create_from_typename_kinds(typename, kind, arrays):
    made = Distribution.CreateFromTypename(typename=typename, dim=2)
    assert type(made) is kind and made.name() == kind.__name__
    for key, values in arrays.items():
        np.testing.assert_array_equal(getattr(made, key), values)


@pytest.mark.parametrize("typename", ["Poisson", " gaussian", "Uniform ", ""])
def test_create_from_unknown_typename(typename):
    with pytest.raises(TypeError) as raised:
        Distribution.CreateFromTypename(typename, 3)
    assert str(raised.value) == f"Unsupported distribution type '{typename}'"


@pytest.mark.parametrize("draws_from", ["patched", "another generator"])
def test_a_uniform_draws_through_whatever_np_random_uniform_is(monkeypatch, draws_from):
    calls = []
    if draws_from == "patched":
        def uniform(low, high):
            calls.append((low, high))
            return np.array([0.25, 0.5])
    else:
        uniform = np.random.RandomState(11).uniform
    monkeypatch.setattr(np.random, "uniform", uniform)
    np.random.seed(3)
    drawn = Uniform(lower=[0.0, 1.0], upper=[1.0, 3.0]).sample()
    if draws_from == "patched":
        assert len(calls) == 1 and drawn.tolist() == [0.25, 0.5]
    else:
        np.testing.assert_array_equal(drawn, np.random.RandomState(11).uniform([0.0, 1.0], [1.0, 3.0]))
    assert np.random.random() == np.random.RandomState(3).random()  # the global stream untouched


def test_a_non_finite_range_raises_numpys_overflow_error():
    with pytest.raises(OverflowError):
        Uniform(lower=[0.0, -np.inf], upper=[1.0, 1.0]).sample()
