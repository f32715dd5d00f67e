from typing import List, Tuple

from draxen.api import material_pb2

class Material:
    _FIELDS: Tuple[str, ...]
    name: str
    base_rgb: List[float]
    metallic_coefficient: float
    roughness_coefficient: float
    coat_strength: float
    coat_roughness: float
    coat_rgb: List[float]
    base_ior: float
    coat_ior: float
    transparency: float
    def __init__(self, name: str = "", base_rgb: List[float] = ..., metallic_coefficient: float = 0.2,
                 roughness_coefficient: float = 0.4, coat_strength: float = 0.1, coat_roughness: float = 0.1,
                 coat_rgb: List[float] = ..., base_ior: float = 1.5, coat_ior: float = 2.0,
                 transparency: float = 0.0) -> None: ...
    def _getConfig(self) -> material_pb2.Material: ...
    def _setConfig(self, config: material_pb2.Material) -> None: ...
