import pytest

from halvorn.project import Project


@pytest.fixture
def project():
    return Project()
