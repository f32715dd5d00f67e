from typing import Any, Dict, List, TypeVar, Union

from draxen.api import variable_pb2
from numpy.typing import ArrayLike

from halvorn.constants import *
from halvorn.pose import Pose
from halvorn.probability import Distribution
from halvorn.property import Property, WithProperties, _WithConfig
from halvorn.workspace import Workspace as Workspace

Project = TypeVar("Project")


class Variable(WithProperties, _WithConfig):
    _project: Any
    def __init__(self, project: Project, name: str) -> None: ...
    def _str(self, depth: int) -> str: ...
    def delete(self) -> None: ...

class MotionLimits(Variable):
    _joint_velocity: Property
    _joint_acceleration: Property
    _tool_velocity: Property
    _tool_acceleration: Property
    def __init__(self, project: Project, name: str, joint_velocity: ArrayLike = ..., joint_acceleration: ArrayLike = ...,
                 tool_velocity: ArrayLike = ..., tool_acceleration: ArrayLike = ...) -> None: ...
    def _getConfig(self) -> variable_pb2.MotionLimits: ...
    def _setConfig(self, config: variable_pb2.MotionLimits) -> None: ...  # type: ignore[override]
    @staticmethod
    def _CreateFromConfig(project: Project, config: variable_pb2.MotionLimits, name: str) -> "MotionLimits": ...

class PoseGenerator(WithProperties, _WithConfig):
    _project: Any
    _sample: Property
    _task_region: Property
    _offset_pose: Property
    def __init__(self, project: Project, name: str = "Pose Generator", task_region: str = "", sample: bool = True,
                 offset_pose: Pose = ...) -> None: ...
    def _getConfig(self) -> variable_pb2.PoseGenerator: ...
    def _setConfig(self, config: variable_pb2.PoseGenerator) -> None: ...  # type: ignore[override]
    @staticmethod
    def _CreateFromConfig(project: Project, config: variable_pb2.PoseGenerator) -> "PoseGenerator": ...
    def _samplePose(self, workspace: Workspace) -> Pose: ...

class TargetGenerator(Variable):
    def __init__(self, project: Project, name: str) -> None: ...
    def _getConfig(self) -> variable_pb2.TargetGenerator: ...
    @staticmethod
    def _CreateFromConfig(project: Project, config: variable_pb2.TargetGenerator, name: str) -> "TargetGenerator": ...

class JointPositionTarget(TargetGenerator):
    _joint_positions: Property
    _wrap_rotations: Property
    def __init__(self, project: Project, name: str, joint_positions: Union[Distribution, List[float]] = ...,
                 wrap_rotations: bool = True) -> None: ...
    def _getConfig(self) -> variable_pb2.JointPositionTarget: ...  # type: ignore[override]
    def _setConfig(self, config: variable_pb2.JointPositionTarget) -> None: ...  # type: ignore[override]

class TaskRegionTarget(TargetGenerator):
    _pose_generator: Property
    _seed_joint_positions: Property
    _wrap_rotations: Property
    def __init__(self, project: Project, name: str, pose_generator: PoseGenerator,
                 seed_joint_positions: Union[Distribution, List[float]] = ..., wrap_rotations: bool = True) -> None: ...
    def _getConfig(self) -> variable_pb2.TaskRegionTarget: ...  # type: ignore[override]
    def _setConfig(self, config: variable_pb2.TaskRegionTarget) -> None: ...  # type: ignore[override]

class MixtureTarget(TargetGenerator):
    _target_generators: Property
    _weights: Property
    def __init__(self, project: Project, name: str, target_generators: List[str] = ...,
                 weights: List[float] = ...) -> None: ...
    def _getConfig(self) -> variable_pb2.MixtureTarget: ...  # type: ignore[override]
    def _setConfig(self, config: variable_pb2.MixtureTarget) -> None: ...  # type: ignore[override]

class Variables(_WithConfig):
    _project: Any
    _variables: Dict[str, Variable]
    def __init__(self, project: Project) -> None: ...
    def _reset(self) -> None: ...
    def _addVariable(self, variable: Variable) -> None: ...
    def _removeVariable(self, variable: Variable) -> None: ...
    def getVariables(self) -> Dict[str, Variable]: ...
    def getMotionLimits(self) -> List[str]: ...
    def getMotionLimit(self, name: str) -> MotionLimits: ...
    def getTargetGenerators(self) -> List[str]: ...
    def getTargetGenerator(self, name: str) -> TargetGenerator: ...
    def _getSubset(self, _type: Any = ...) -> Dict[str, Any]: ...
    def _getConfig(self) -> variable_pb2.VariablesConfig: ...
    def _setConfig(self, config: variable_pb2.VariablesConfig) -> None: ...  # type: ignore[override]
