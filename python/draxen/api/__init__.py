"""Generated message modules (``*_pb2``) of the draxen API, built from ``proto/draxen/api``."""
import ctypes as _ctypes
import os as _os

import halvorn as _halvorn

# halvorn's shared library holds the C++ code generated from these same .proto files, and
# protobuf's C++ backend takes a file's descriptors from there once it is loaded. Load it before
# any *_pb2 module, so every file comes from that one pool: a file imported before the library
# would be built a second time on its own, and its messages could not be nested into messages of
# the other files ("Parameter to MergeFrom() must be instance of same class").
for _folder in _halvorn.__path__:
    _library = _os.path.join(_folder, "libhalvorn.so.0")
    if _os.path.exists(_library):
        _ctypes.CDLL(_library)
        break
