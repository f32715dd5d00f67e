import pytest

from halvorn.variable import Variables
from halvorn.workspace import Workspace


class StandIn:
    """What variables use of a project: its variables() and its workspace()."""

    def __init__(self):
        self._workspace = Workspace()
        self._variables = Variables(project=self)

    def workspace(self):
        return self._workspace

    def variables(self):
        return self._variables


@pytest.fixture
def project():
    return StandIn()


@pytest.fixture
def make_project():
    return StandIn
