from typing import Any, Sequence, Union

import numpy as np
from numpy.typing import ArrayLike

from halvorn.pose import Pose
from halvorn.robot import Robot
from halvorn.tool import ToolFrame

class InverseKinematics:
    _robot: Robot
    _tool: ToolFrame
    # Stored as given: solve refuses values that cannot serve.
    _max_iter: Any
    _gain: Any
    _damping: Any
    _tol: Any
    _singular_tol: Any
    _error_clamp: Any
    def __init__(self, robot: Robot, tool: str, max_iter: int = 250, gain: float = 0.2, damping: float = 0.1,
                 tol: float = 0.001, singular_tol: float = 0.001, error_clamp: float = 0.25) -> None: ...
    def solve(self, target: Pose, seed_positions: Union[Sequence[float], ArrayLike] = ...) -> np.ndarray: ...
    def _singular(self, S: ArrayLike) -> bool: ...
    def _clamp(self, error: ArrayLike) -> Any: ...
