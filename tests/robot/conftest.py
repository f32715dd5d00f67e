import pytest
from helpers.ur5e import make_ur5e

from halvorn.workspace import Workspace


@pytest.fixture
def workspace():
    return Workspace()


@pytest.fixture
def arm(workspace):
    return make_ur5e(workspace)
