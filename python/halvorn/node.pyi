from os import PathLike
from typing import List, Optional, Union

from google.protobuf.message import Message

from halvorn.entity import Entity
from halvorn.property import _WithState
from halvorn.workspace import Workspace

class Node(Entity, _WithState):
    _workspace: Workspace
    def __init__(self, workspace: Workspace, name: str, mesh_file_path: Union[str, PathLike[str]] = "./",
                 file: Optional[Union[str, PathLike[str]]] = None,
                 display_link_frames: List[str] = ...) -> None: ...
    def delete(self) -> None: ...
    def _unlinkParentFromOrigin(self) -> None: ...
    def _syncParentToOrigin(self) -> None: ...
    @staticmethod
    def _CreateFromConfig(workspace: Workspace, config: Message, name: str) -> "Node": ...
