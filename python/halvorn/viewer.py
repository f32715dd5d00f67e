"""A view of a workspace that the simulator redraws after each tick. Before each drawing the viewer
places every visual at its link's world pose, in one walk down the link tree."""
import os
from typing import Any, List, Optional, Sequence, Union


class WorkspaceViewer:
    """Draws every visual element hung under a workspace's origin link, off screen, into a window
    of width x height pixels. The window is made at the first render, which needs an X display.

    Renders and snapshots look through one camera, aimed at the bounds of what is shown so that the
    cell fills the picture. A snapshot aims it anew each time, and a render whenever the set of drawn
    elements changes; with keep_camera the first aim (or setCamera) holds for every later render and
    snapshot, so pictures taken before and after a run are framed alike."""

    def __init__(self, workspace: Any, width: int = 800, height: int = 600, keep_camera: bool = False) -> None:
        self._workspace = workspace
        self._width = width
        self._height = height
        self._keep_camera = keep_camera
        self._window: Optional[Any] = None
        self._renderer: Optional[Any] = None
        self._shown: List[Any] = []
        self._teleoperator: Optional[Any] = None
        self._camera: Optional[Any] = None  # made at first need
        self._aimed = False  # whether the camera has been aimed at something shown, or given

    def getCamera(self) -> Any:
        """The vtkCamera that renders and snapshots look through, itself (made at the first call,
        looking from the direction of (1, -1.6, 0.9) at the origin until it is aimed)."""
        if self._camera is None:
            from vtkmodules.vtkRenderingCore import vtkCamera

            self._camera = vtkCamera()
            self._camera.SetPosition(1.0, -1.6, 0.9)
            self._camera.SetFocalPoint(0.0, 0.0, 0.0)
            self._camera.SetViewUp(0.0, 0.0, 1.0)
        return self._camera

    def setCamera(self, camera: Any) -> None:
        """Look through a copy of camera (a vtkCamera; another viewer's getCamera(), say) from now
        on: it counts as the first aim, so with keep_camera it holds for every later picture."""
        self.getCamera().DeepCopy(camera)
        self._aimed = True

    def fitCamera(self) -> None:
        """Aim the camera at what is shown now: its direction of view stays, and it moves so that
        every visible element is in the picture and together they span nine tenths of its width or
        height (halvorn.visual.fitCamera). Nothing changes while nothing is shown."""
        from halvorn.visual import fitCamera

        self.place()
        if fitCamera(self.getCamera(), self._drawn(), self._width, self._height):
            self._aimed = True

    def _cameraKept(self) -> bool:
        return self._keep_camera and self._aimed

    def _drawn(self) -> List[Any]:
        """What a picture shows: every visual element, and the teleoperator's trackball."""
        drawn = self.elements()
        if self._teleoperator is not None:
            drawn.append(self._teleoperator._getTrackball())
        return drawn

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
            self._renderer.SetActiveCamera(self.getCamera())
            # The frustum culler believes GetBounds, by which a frame's vtkAxesActor stands at the
            # world origin: frames away from it would be left out.
            self._renderer.GetCullers().RemoveAllItems()
            self._window = vtkRenderWindow()
            self._window.SetOffScreenRendering(1)
            self._window.SetSize(self._width, self._height)
            self._window.AddRenderer(self._renderer)
        self.place()
        actors = [element._actor for element in self._drawn()]
        if actors != self._shown:
            self._renderer.RemoveAllViewProps()
            for actor in actors:
                self._renderer.AddActor(actor)
            self._shown = actors
            if not self._cameraKept():
                self.fitCamera()
        self._renderer.ResetCameraClippingRange()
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

    def snapshot(self, filename: Union[str, "os.PathLike[str]"]) -> None:
        """Write a PNG picture of the cell as it stands now, the camera aimed at it first (unless
        keep_camera holds it); the trackball is drawn while the viewer teleoperates."""
        from halvorn.visual import renderToPng

        if not self._cameraKept():
            self.fitCamera()
        self.place()
        renderToPng(self._drawn(), filename, self._width, self._height, camera=self.getCamera())
