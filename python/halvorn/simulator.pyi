from typing import Any, Optional

from draxen.api import common_pb2
from halvorn.behavior import Behavior
from halvorn.project import Project
from halvorn.viewer import WorkspaceViewer

class Simulator:
    LOOP_RATE_S: float
    _project: Project
    _viewer: Any
    root: Behavior
    name: str
    status: common_pb2.Status
    def __init__(self, project: Project, viewer: Optional[WorkspaceViewer] = None) -> None: ...
    def runProgram(self, name: str) -> bool: ...
    def _init(self, name: str) -> bool: ...
    def _step(self) -> bool: ...
    def _exit(self) -> bool: ...
