import pytest
from helpers.arms import make_arm


@pytest.fixture
def arm(cell):
    return make_arm(cell)
