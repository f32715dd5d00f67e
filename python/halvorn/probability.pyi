import numpy as np
from draxen.api import math_pb2, probability_pb2
from numpy.typing import ArrayLike

from halvorn.property import Property, WithProperties, _WithConfig

class Distribution(WithProperties, _WithConfig):
    def __init__(self, name: str = "Distribution") -> None: ...
    def sample(self) -> np.ndarray: ...
    def _getConfig(self) -> probability_pb2.Distribution: ...
    @staticmethod
    def _CreateFromConfig(config: probability_pb2.Distribution) -> "Distribution": ...
    @staticmethod
    def CreateFromTypename(typename: str, dim: int) -> "Distribution": ...

class Deterministic(Distribution):
    _value: Property
    def __init__(self, name: str = "Deterministic", value: ArrayLike = ...) -> None: ...
    @property
    def value(self) -> np.ndarray: ...
    def _getConfig(self) -> math_pb2.VectorX: ...  # type: ignore[override]
    def _setConfig(self, config: math_pb2.VectorX) -> None: ...  # type: ignore[override]

class Uniform(Distribution):
    _lower: Property
    _upper: Property
    def __init__(self, name: str = "Uniform", lower: ArrayLike = ..., upper: ArrayLike = ...) -> None: ...
    @property
    def lower(self) -> np.ndarray: ...
    @property
    def upper(self) -> np.ndarray: ...
    def _getConfig(self) -> probability_pb2.Uniform: ...  # type: ignore[override]
    def _setConfig(self, config: probability_pb2.Uniform) -> None: ...  # type: ignore[override]

class Gaussian(Distribution):
    _mean: Property
    _variance: Property
    def __init__(self, name: str = "Gaussian", mean: ArrayLike = ..., variance: ArrayLike = ...) -> None: ...
    @property
    def mean(self) -> np.ndarray: ...
    @property
    def variance(self) -> np.ndarray: ...
    def _getConfig(self) -> probability_pb2.Gaussian: ...  # type: ignore[override]
    def _setConfig(self, config: probability_pb2.Gaussian) -> None: ...  # type: ignore[override]
