"""Small helpers shared by the registries of the package."""
from typing import Any, Mapping


def _checkNameError(name: Any, map: Mapping) -> None:
    """Refuse a name that is already a key of map: NameError "Name '<name>' is already taken".

    Every registry checks a new object's name with this before it stores the object, so nothing is
    stored when the name is taken.
    """
    if name in map:
        raise NameError(f"Name '{name}' is already taken")
