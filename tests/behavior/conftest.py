import pytest
from acting_cell import cell, clock  # noqa: F401  (fixtures of the steps that act)

from halvorn.project import Project


@pytest.fixture
def project():
    return Project()
