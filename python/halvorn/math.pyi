from typing import Any, Callable, Tuple

import numpy as np
from numpy.typing import ArrayLike

_ARRAY: Tuple[type, type]

def _isWithinLower(value: Any, lower: Any) -> bool: ...
def _isWithinUpper(value: Any, upper: Any) -> bool: ...
def _numericalJacobian(f: Callable[[ArrayLike], ArrayLike], u: ArrayLike, du: float = 0.001) -> ArrayLike: ...
