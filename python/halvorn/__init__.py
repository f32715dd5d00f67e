"""halvorn: modelling, programming and simulating robot work cells.

Each submodule (``halvorn.pose``, ``halvorn.robot``, ...) is a compiled extension; import the ones you use.
"""
from halvorn._version import __version__

__all__ = ["__version__"]
