from os import PathLike
from typing import TypeVar, Union

from draxen.api import fiducial_pb2

from halvorn.node import Node
from halvorn.property import Property

Workspace = TypeVar("Workspace")

RESOURCE_PATH: str

class Fiducial(Node):
    def __init__(self, workspace: Workspace, name: str, file: Union[str, PathLike[str]]) -> None: ...
    def _getState(self) -> fiducial_pb2.FiducialState: ...
    def _setState(self, state: fiducial_pb2.FiducialState) -> None: ...
    def _getConfig(self) -> fiducial_pb2.FiducialConfig: ...  # type: ignore[override]
    @staticmethod
    def _CreateFromConfig(workspace: Workspace, config: fiducial_pb2.FiducialConfig, name: str) -> "Fiducial": ...

class VisualMarker(Fiducial):
    REL_ZDF_FILENAME: str
    _tag_id: Property
    _marker_length_m: Property
    def __init__(self, workspace: Workspace, name: str, tag_id: int = 0, marker_length_m: float = 0.1) -> None: ...
    def getTagId(self) -> int: ...
    def setTagId(self, id: int) -> None: ...
    def getMarkerLengthM(self) -> float: ...
    def setMarkerLengthM(self, length: float) -> None: ...
    def _getConfig(self) -> fiducial_pb2.VisualMarker: ...  # type: ignore[override]
    def _setConfig(self, config: fiducial_pb2.VisualMarker) -> None: ...  # type: ignore[override]
