from os import PathLike
from typing import List, TypeVar, Union

import numpy as np
from draxen.api import effector_pb2
from numpy.typing import ArrayLike

from halvorn.node import Node
from halvorn.property import Property

Workspace = TypeVar("Workspace")

RESOURCE_PATH: str

class Effector(Node):
    _num_dof: Property
    _positions: Property
    _opened_positions: ArrayLike
    _closed_positions: ArrayLike
    def __init__(self, workspace: Workspace, name: str, file: Union[str, PathLike[str]], num_dof: int, opened_positions: ArrayLike,
                 closed_positions: ArrayLike) -> None: ...
    def getNumDofs(self) -> int: ...
    def open(self) -> None: ...
    def close(self) -> None: ...
    def setPositions(self, positions: ArrayLike) -> None: ...
    def getPositions(self) -> np.ndarray: ...
    def _getState(self) -> effector_pb2.EffectorState: ...
    def _setState(self, state: effector_pb2.EffectorState) -> None: ...
    def _getConfig(self) -> effector_pb2.EffectorConfig: ...  # type: ignore[override]
    @staticmethod
    def _CreateFromConfig(workspace: Workspace, config: effector_pb2.EffectorConfig, name: str) -> "Effector": ...

class RobotiqGripper2F85(Effector):
    _REL_ZDF_FILENAME: str
    _NUM_DOF: int
    _OPENED_M: List[float]
    _CLOSED_M: List[float]
    _OFFSET_RAD: float
    _RATIO_RAD_PER_M: float
    def __init__(self, workspace: Workspace, name: str) -> None: ...
    def setPositions(self, positions: ArrayLike) -> None: ...
    def getPositions(self) -> np.ndarray: ...
    def _getConfig(self) -> effector_pb2.RobotiqGripper2F85: ...  # type: ignore[override]
    def _setConfig(self, config: effector_pb2.RobotiqGripper2F85) -> None: ...  # type: ignore[override]

class FrankaHand(Effector):
    _REL_ZDF_FILENAME: str
    _NUM_DOF: int
    _OPENED_M: List[float]
    _CLOSED_M: List[float]
    def __init__(self, workspace: Workspace, name: str) -> None: ...
    def _getConfig(self) -> effector_pb2.FrankaHand: ...  # type: ignore[override]
    def _setConfig(self, config: effector_pb2.FrankaHand) -> None: ...  # type: ignore[override]
