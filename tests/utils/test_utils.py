import pytest

from halvorn.utils import _checkNameError


@pytest.mark.parametrize("name, table", [("b", {"a": 1}), ("a", {}), (3, {"3": 0})])
def test_a_free_name_passes(name, table):
    assert _checkNameError(name=name, map=table) is None


@pytest.mark.parametrize("name, table", [("a", {"a": 1}), (3, {3: None})])
def test_a_taken_name_is_refused(name, table):
    with pytest.raises(NameError) as error:
        _checkNameError(name=name, map=table)
    assert str(error.value) == f"Name '{name}' is already taken"
