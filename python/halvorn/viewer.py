"""A view of a workspace that the simulator redraws after each tick. Before each drawing the viewer
places every visual at its link's world pose, in one walk down the link tree."""
from typing import Any, List, Optional, Sequence


class WorkspaceViewer:
    """Draws every visual element hung under a workspace's origin link, off screen, into a window
    of width x height pixels. The window is made at the first render, which needs an X display."""

    def __init__(self, workspace: Any, width: int = 800, height: int = 600) -> None:
        self._workspace = workspace
        self._width = width
        self._height = height
        self._window: Optional[Any] = None
        self._renderer: Optional[Any] = None
        self._shown: List[Any] = []
        self._teleoperator: Optional[Any] = None

    def elements(self) -> List[Any]:
        """The visual elements of every link under the origin link, parents before children."""
        found: List[Any] = []
        pending = [self._workspace._getOriginLink()]
        seen = set()
        while pending:
            link = pending.pop()
            if id(link) in seen:
                continue
            seen.add(id(link))
            found.extend(link.getVisualElements())
            pending.extend(reversed(link.children()))
        return found

    def place(self) -> None:
        """Put every visual at the world pose of its link, in one walk down from the origin link."""
        from halvorn.dynamics import _Chain
        from halvorn.pose import Pose

        _Chain._updateVisualElementsRecursive(link=self._workspace._getOriginLink(), base_pose=Pose())

    def render(self) -> None:
        """Draw the cell as it stands now."""
        from halvorn.visual import requireDisplay
        from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow
        import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (the window's implementation)

        if self._window is None:
            requireDisplay()
            self._renderer = vtkRenderer()
            self._renderer.SetBackground(0.94, 0.95, 0.97)
            self._window = vtkRenderWindow()
            self._window.SetOffScreenRendering(1)
            self._window.SetSize(self._width, self._height)
            self._window.AddRenderer(self._renderer)
        self.place()
        actors = [element._actor for element in self.elements()]
        if self._teleoperator is not None:
            actors.append(self._teleoperator._getTrackball()._actor)
        if actors != self._shown:
            self._renderer.RemoveAllViewProps()
            for actor in actors:
                self._renderer.AddActor(actor)
            self._renderer.ResetCamera()
            self._shown = actors
        self._window.Render()

    def teleoperate(self, interactor: Any, robot: str, tool: str,
                    events: Sequence[str] = ("InteractionEvent",)) -> Any:
        """Let the user jog the tool frame `tool` of the robot named `robot` by dragging a trackball
        in the window that `interactor` serves: the teleoperator is made, configured and switched on,
        registered for `events` and its trackball drawn with the cell. Returns the teleoperator."""
        from halvorn.teleoperator import TeleoperatorInterface

        teleoperator = TeleoperatorInterface()
        teleoperator.setWorkspace(self._workspace)
        teleoperator.setRobotAndToolFrame(robot, tool)
        teleoperator.setActive(True)
        for event in events:
            interactor.AddObserver(event, teleoperator)
        self._teleoperator = teleoperator
        return teleoperator

    def snapshot(self, filename: str) -> None:
        """Write a PNG picture of the cell as it stands now."""
        from halvorn.visual import renderToPng

        self.place()
        renderToPng(self.elements(), filename, self._width, self._height)
