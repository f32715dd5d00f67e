import pytest
from ik_arms import make_arm


@pytest.fixture
def arm(cell):
    return make_arm(cell)
