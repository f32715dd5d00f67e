from os import PathLike
from typing import Dict, List, Optional, TypeVar, Union

import numpy as np
from draxen.api import robot_pb2
from numpy.typing import ArrayLike

from halvorn.dynamics import _Link
from halvorn.effector import Effector
from halvorn.item import Item
from halvorn.node import Node
from halvorn.pose import Pose
from halvorn.property import Property
from halvorn.tool import ToolFrame

Workspace = TypeVar("Workspace")

RESOURCE_PATH: str
PROP_MIN_JOINT_POSITIONS: float
PROP_MAX_JOINT_POSITIONS: float

class _GraspedItem:
    _item: Item
    _pose: Pose
    def __init__(self, item: Item, pose: Pose) -> None: ...

class Robot(Node):
    _num_dof: Property
    _effector_name: Property
    _positions: Property
    _interface_link: _Link
    _tool_frames: Dict[str, ToolFrame]
    _grasped_items: Dict[str, _GraspedItem]
    def __init__(self, workspace: Workspace, name: str, file: Union[str, PathLike[str]], num_dof: int, interface_link: str,
                 mesh_file_path: Union[str, PathLike[str]] = ..., display_link_frames: List[str] = ...,
                 min_positions: Union[float, ArrayLike] = ..., max_positions: Union[float, ArrayLike] = ...) -> None: ...
    def getNumDofs(self) -> int: ...
    def setEffector(self, effector: Effector) -> None: ...
    def getEffector(self) -> Optional[Effector]: ...
    def addToolFrame(self, tool_frame: ToolFrame) -> None: ...
    def getToolFrame(self, name: str) -> ToolFrame: ...
    def setPositions(self, positions: ArrayLike, sync_effector: bool = True) -> None: ...
    def getPositions(self) -> np.ndarray: ...
    def setBasePose(self, pose: Pose, sync_effector: bool = True) -> None: ...  # type: ignore[override]
    def _attachGraspedItem(self, item: Item) -> None: ...
    def _detachGraspedItem(self, item: Item) -> None: ...
    def _getJacobian(self, tool_frame_name: str) -> np.ndarray: ...
    def _syncEffectorPose(self) -> None: ...
    def _syncGraspedItemPoses(self) -> None: ...
    def _getState(self) -> robot_pb2.RobotState: ...
    def _setState(self, state: robot_pb2.RobotState) -> None: ...
    def _getConfig(self) -> robot_pb2.RobotConfig: ...  # type: ignore[override]
    @staticmethod
    def _CreateFromConfig(workspace: Workspace, config: robot_pb2.RobotConfig, name: str) -> "Robot": ...

class FrankaPandaRobot(Robot):
    NUM_DOF: int
    REL_ZDF_FILENAME: str
    INTERFACE_LINK: str
    DISPLAY_LINK_FRAMES: List[str]
    _ip_address: str
    def __init__(self, workspace: Workspace, name: str, ip_address: str = "172.16.0.2") -> None: ...
    def _getConfig(self) -> robot_pb2.FrankaPandaRobot: ...  # type: ignore[override]
    def _setConfig(self, config: robot_pb2.FrankaPandaRobot) -> None: ...  # type: ignore[override]

class UR3eRobot(Robot):
    NUM_DOF: int
    REL_ZDF_FILENAME: str
    INTERFACE_LINK: str
    DISPLAY_LINK_FRAMES: List[str]
    _ip_address: str
    def __init__(self, workspace: Workspace, name: str, ip_address: str = "127.0.0.1") -> None: ...
    def _getConfig(self) -> robot_pb2.UR3eRobot: ...  # type: ignore[override]
    def _setConfig(self, config: robot_pb2.UR3eRobot) -> None: ...  # type: ignore[override]

class UR5eRobot(Robot):
    NUM_DOF: int
    REL_ZDF_FILENAME: str
    INTERFACE_LINK: str
    DISPLAY_LINK_FRAMES: List[str]
    _ip_address: str
    def __init__(self, workspace: Workspace, name: str, ip_address: str = "127.0.0.1") -> None: ...
    def _getConfig(self) -> robot_pb2.UR5eRobot: ...  # type: ignore[override]
    def _setConfig(self, config: robot_pb2.UR5eRobot) -> None: ...  # type: ignore[override]

class UR10eRobot(Robot):
    NUM_DOF: int
    REL_ZDF_FILENAME: str
    INTERFACE_LINK: str
    DISPLAY_LINK_FRAMES: List[str]
    _ip_address: str
    def __init__(self, workspace: Workspace, name: str, ip_address: str = "127.0.0.1") -> None: ...
    def _getConfig(self) -> robot_pb2.UR10eRobot: ...  # type: ignore[override]
    def _setConfig(self, config: robot_pb2.UR10eRobot) -> None: ...  # type: ignore[override]

class CustomRobot(Robot):
    _dof_names: List[str]
    def __init__(self, workspace: Workspace, name: str, file: Union[str, PathLike[str]], dof_names: List[str], interface_link: str,
                 mesh_file_path: Union[str, PathLike[str]] = ..., display_link_frames: List[str] = ...) -> None: ...
    def _getConfig(self) -> robot_pb2.CustomRobot: ...  # type: ignore[override]
    def _setConfig(self, config: robot_pb2.CustomRobot) -> None: ...  # type: ignore[override]
