"""Drawing: actors made here in a script's own renderer, off-screen pictures, and the display check."""
import os
import subprocess
import sys

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkIOImage import vtkPNGReader
from vtkmodules.vtkRenderingCore import vtkRenderer, vtkRenderWindow, vtkWindowToImageFilter

import halvorn.visual as visual
from halvorn.pose import Pose

needs_display = pytest.mark.skipif(not visual.hasDisplay(), reason="rendering needs an X display (run under xvfb-run)")
BACKGROUND = (0, 0, 0)


def pixels_of(window):
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    image = grab.GetOutput()
    width, height, _ = image.GetDimensions()
    return vtk_to_numpy(image.GetPointData().GetScalars()).reshape(height, width, -1)


def drawn_fraction(rgb, background):
    return float(np.mean(np.any(np.abs(rgb[..., :3].astype(int) - np.array(background)) > 30, axis=-1)))


def red_box():
    box = visual.VisualObstacle()
    box._createBox(size=[1, 1, 1])
    box._setBasicProperties(color_rgb=[1, 0, 0], opacity=1)
    return box


@needs_display
def test_a_python_renderer_draws_the_actor():
    box = red_box()
    renderer = vtkRenderer()
    renderer.SetBackground(*BACKGROUND)
    renderer.AddActor(box._getActor())
    renderer.ResetCamera()
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(120, 90)
    window.AddRenderer(renderer)
    window.Render()
    rgb = pixels_of(window)
    assert drawn_fraction(rgb, BACKGROUND) > 0.2
    red = rgb[..., 0].astype(int) - rgb[..., 1]
    assert red.max() > 150  # the flat red of the box, not just any colour

    box.show(False)
    window.Render()
    assert drawn_fraction(pixels_of(window), BACKGROUND) == 0
    window.Finalize()


@needs_display
def test_render_to_png(tmp_path):
    frame = visual.VisualCoordinate(scale=0.5)
    box = red_box()
    box.setPose(Pose([0.5, 0, 0]))
    trajectory = visual.VisualTrajectory(use_tube=False)
    trajectory.setPositions([[0, 0, 0], [0, 1, 1]])
    group = visual.VisualGroup(elements=[box])
    path = tmp_path / "cell.png"
    visual.renderToPng([frame, group, trajectory._getActor()], str(path), width=200, height=150)
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    assert reader.GetOutput().GetDimensions()[:2] == (200, 150)
    rgb = vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())
    assert drawn_fraction(rgb, (240, 242, 247)) > 0.05
    assert os.listdir(tmp_path) == ["cell.png"]


@needs_display
@pytest.mark.parametrize("shown", [False, True])
def test_a_frame_set_up_hidden_is_drawn_once_shown(tmp_path, shown):
    frame = visual.VisualCoordinate(scale=0.5)
    frame.show(False)
    frame.setPose(Pose([0.1, 0, 0]))
    frame.show(shown)
    path = tmp_path / "frame.png"
    visual.renderToPng([visual.VisualGroup(elements=[frame])], str(path), width=120, height=90)
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    rgb = vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars())
    assert (drawn_fraction(rgb, (240, 242, 247)) > 0.01) == shown


@needs_display
@pytest.mark.parametrize("link", [False, True])
def test_a_picture_of_the_longest_name(tmp_path, link):
    name = "p" * 251 + ".png"
    path = tmp_path / name
    for _ in range(2):  # made, then replaced
        if link:
            (tmp_path / "real").mkdir(exist_ok=True)
            if not path.is_symlink():
                os.symlink(tmp_path / "real" / name, path)
        visual.renderToPng([red_box()], str(path), width=40, height=30)
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    assert reader.GetOutput().GetDimensions()[:2] == (40, 30)
    assert sorted(os.listdir(tmp_path)) == sorted([name] + (["real"] if link else []))
    assert os.path.islink(path) == link and (not link or os.listdir(tmp_path / "real") == [name])


@needs_display
def test_render_to_png_errors(tmp_path):
    with pytest.raises(OSError, match="Cannot write image"):
        visual.renderToPng([red_box()], str(tmp_path / "missing" / "x.png"))
    assert os.listdir(tmp_path) == []
    with pytest.raises(TypeError, match="Cannot render a str"):
        visual.renderToPng(["box"], str(tmp_path / "x.png"))


@pytest.mark.parametrize("display, message", [
    (None, "DISPLAY is not set"),
    (":4917", "':4917' cannot be opened"),
])
def test_without_a_display_rendering_raises_instead_of_aborting(tmp_path, display, message):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
    if display is not None:
        env["DISPLAY"] = display
    code = (
        "import halvorn.visual as v\n"
        "assert not v.hasDisplay()\n"
        "box = v.VisualObstacle(); box._createBox(size=[1, 1, 1])\n"
        "try:\n"
        f"    v.renderToPng([box], {str(tmp_path / 'x.png')!r})\n"
        "except RuntimeError as e:\n"
        "    print(e)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    assert result.returncode == 0, result.stderr
    assert message in result.stdout
    assert "xvfb-run" in result.stdout


@pytest.mark.parametrize("width, height, message", [
    (0, 5, "Image size must be positive"),
    (5, -1, "Image size must be positive"),
    (65536, 2, "larger than a render window can take"),
    (40000, 40000, "larger than a render window can take"),
    (100000, 100000, "larger than a render window can take"),
    (2147483647, 1, "larger than a render window can take"),
    (16384, 16384, "larger than a render window can take"),  # fits the driver, not the memory
])
def test_image_sizes_a_window_cannot_take_are_refused(run_isolated, tmp_path, width, height, message):
    path = tmp_path / "x.png"
    result = run_isolated(
        "import halvorn.visual as v\n"
        "box = v.VisualObstacle(); box._createBox(size=[1, 1, 1])\n"
        "try:\n"
        f"    v.renderToPng([box], {str(path)!r}, width={width}, height={height})\n"
        "except ValueError as e:\n"
        "    print(e)\n")
    assert result.returncode == 0, result.stderr
    assert message in result.stdout
    assert not path.exists()


def picture_of(path):
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    width, height, _ = reader.GetOutput().GetDimensions()
    return vtk_to_numpy(reader.GetOutput().GetPointData().GetScalars()).reshape(height, width, -1)[::-1]


def drawn_box(rgb, background=(240, 242, 247)):
    """(left, right, top, bottom) of the drawn pixels, as shares of the width and the height."""
    drawn = np.any(np.abs(rgb[..., :3].astype(int) - np.array(background)) > 8, axis=-1)
    rows, columns = np.nonzero(drawn)
    if rows.size == 0:
        return None
    height, width = drawn.shape
    return columns.min() / width, (columns.max() + 1) / width, rows.min() / height, (rows.max() + 1) / height


def far_frame():
    frame = visual.VisualCoordinate(scale=0.4, thick=True)
    frame.show(True)
    frame.setPose(Pose([5.0, 5.0, 5.0], [0.4, -1.2, 2.0]))
    return [frame]


def far_box_and_frame():
    box = red_box()
    box.setPose(Pose([3.0, -2.0, 1.0], [0.0, 0.0, 0.7]))
    frame = visual.VisualCoordinate(scale=0.8)
    frame.show(True)
    frame.setPose(Pose([3.0, -2.0, 1.5]))
    hidden = red_box()
    hidden.setPose(Pose([-40.0, 0.0, 0.0]))
    hidden.show(False)  # not shown, so it does not count
    return [box, frame, hidden]


@needs_display
@pytest.mark.parametrize("scene", [far_frame, far_box_and_frame])
def test_a_picture_frames_what_is_shown_where_it_stands(tmp_path, scene):
    path = tmp_path / "scene.png"
    visual.renderToPng(scene(), str(path), width=160, height=120)
    left, right, top, bottom = drawn_box(picture_of(path))
    assert max(right - left, bottom - top) >= 0.75
    assert abs((left + right) / 2 - 0.5) < 0.1 and abs((top + bottom) / 2 - 0.5) < 0.1


@needs_display
def test_a_picture_looks_through_a_copy_of_the_camera_given(tmp_path):
    from vtkmodules.vtkRenderingCore import vtkCamera

    camera = vtkCamera()
    camera.SetPosition(2.0, -1.0, 0.5)
    camera.SetFocalPoint(3.0, -2.0, 1.0)
    camera.SetViewUp(0.0, 0.0, 1.0)
    assert visual.fitCamera(camera, far_box_and_frame(), width=160, height=120) is True
    direction = np.subtract(camera.GetFocalPoint(), camera.GetPosition())
    np.testing.assert_allclose(direction / np.linalg.norm(direction), np.array([1.0, -1.0, 0.5]) / 1.5, atol=1e-9)
    aimed = camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp()
    visual.renderToPng(far_box_and_frame(), str(tmp_path / "fitted.png"), width=160, height=120, camera=camera)
    fitted = drawn_box(picture_of(tmp_path / "fitted.png"))
    assert max(fitted[1] - fitted[0], fitted[3] - fitted[2]) >= 0.75
    # The same camera for a smaller scene: framed alike, so it stands where it stood.
    smaller = far_box_and_frame()[:1]
    visual.renderToPng(smaller, str(tmp_path / "box.png"), width=160, height=120, camera=camera)
    box = drawn_box(picture_of(tmp_path / "box.png"))
    assert fitted[0] <= box[0] and box[1] <= fitted[1] and max(box[1] - box[0], box[3] - box[2]) < 0.75
    assert (camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp()) == aimed

    hidden = red_box()
    hidden.show(False)
    assert visual.fitCamera(camera, [hidden], 160, 120) is False
    assert (camera.GetPosition(), camera.GetFocalPoint(), camera.GetViewUp()) == aimed
    with pytest.raises(ValueError, match="Image size must be positive"):
        visual.fitCamera(camera, [red_box()], 0, 120)
