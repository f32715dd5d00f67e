from os import PathLike
from typing import Any, List, Optional, Union

from google.protobuf.message import Message

from halvorn.entity import Entity
from halvorn.property import _WithState

class Node(Entity, _WithState):
    _workspace: Any
    def __init__(self, workspace: Any, name: str, mesh_file_path: Union[str, PathLike[str]] = "./", file: Optional[Union[str, PathLike[str]]] = None,
                 display_link_frames: List[str] = ...) -> None: ...
    def delete(self) -> None: ...
    def _unlinkParentFromOrigin(self) -> None: ...
    def _syncParentToOrigin(self) -> None: ...
    @staticmethod
    def _CreateFromConfig(workspace: Any, config: Message, name: str) -> "Node": ...
