import gc
import weakref

import pytest

from halvorn.probability import Deterministic, Gaussian, Uniform


@pytest.mark.parametrize("kind", [Deterministic, Uniform, Gaussian])
def test_a_dropped_distribution_is_freed(kind):
    distribution = kind()
    distribution.self_reference = distribution  # a cycle only the collector can free
    ref = weakref.ref(distribution)
    del distribution
    gc.collect()
    assert ref() is None
