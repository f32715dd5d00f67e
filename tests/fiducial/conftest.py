import pytest

from halvorn.workspace import Workspace


@pytest.fixture
def workspace():
    return Workspace()
