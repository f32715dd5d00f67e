"""Renders every preset model of the resource folder into a PNG of its own.

VTK needs an X server to render: run under xvfb-run, e.g.
    xvfb-run -a .venv/bin/python examples/preset_models.py [OUT_DIR]
"""
import os
import sys

import numpy as np
from vtkmodules.vtkIOImage import vtkPNGWriter
from vtkmodules.vtkRenderingCore import vtkLightKit, vtkRenderer, vtkRenderWindow, vtkWindowToImageFilter

from halvorn.constants import RESOURCE_PATH
from halvorn.dynamics import _Chain
from halvorn.pose import Pose


def _robotiq(opening_m):
    q = 0.85 - 7.75 * opening_m
    return [q, q, -q, q, q, -q]


UR_POSE = [0.5, -1.2, 1.4, -1.0, -1.57, 0.3]
# name, file under the resource folder, joint positions, direction from the model towards the camera
PRESET_MODELS = [
    ("ur3e", "ur_description/ur3e/ur3e.zdf", UR_POSE, (0.6, 1.5, 0.7)),
    ("ur5e", "ur_description/ur5e/ur5e.zdf", UR_POSE, (0.6, 1.5, 0.7)),
    ("ur10e", "ur_description/ur10e/ur10e.zdf", UR_POSE, (0.6, 1.5, 0.7)),
    ("panda", "franka_description/panda/panda.zdf", [0, -0.6, 0, -2.2, 0, 1.6, 0.785], (1.0, -1.6, 0.8)),
    ("franka_hand", "franka_description/hand/hand.zdf", [0.03, 0.03], (1.0, -1.0, -0.5)),
    ("robotiq_2f_85", "robotiq_description/robotiq_2f_85/robotiq_2f_85.zdf", _robotiq(0.06), (0.3, -1.0, -0.4)),
    ("realsense_d435i", "realsense_description/d435i/d435i.zdf", [], (1.0, -0.6, 0.4)),
    ("realsense_d405", "realsense_description/d405/d405.zdf", [], (1.0, -0.6, 0.4)),
    ("desk", "desk_description/desk.zdf", [], (1.0, -1.3, 0.8)),
    ("fiducial", "fiducial_description/fiducial.zdf", [], (0.2, -0.3, 1.0)),
]


def render_chain(chain, png, view=(1.0, -1.0, 0.6), size=(640, 640)):
    """Draws a chain's visual group as it is placed now, looking from the given direction, into a PNG."""
    renderer = vtkRenderer()
    renderer.SetBackground(0.93, 0.95, 0.98)
    vtkLightKit().AddLightsToRenderer(renderer)
    group = chain._getVisualGroup()
    for element in group.elements():
        renderer.AddActor(element._getActor())
    bounds = group.getBounds()
    centre = np.array(bounds).reshape(3, 2).mean(axis=1)
    radius = np.linalg.norm(np.diff(np.array(bounds).reshape(3, 2), axis=1)) / 2
    camera = renderer.GetActiveCamera()
    direction = np.asarray(view, dtype=float) / np.linalg.norm(view)
    camera.SetFocalPoint(*centre)
    camera.SetPosition(*(centre + 3.2 * radius * direction))
    camera.SetViewUp(0, 0, 1)
    renderer.ResetCameraClippingRange()
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(*size)
    window.AddRenderer(renderer)
    window.Render()
    grab = vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    writer = vtkPNGWriter()
    writer.SetFileName(png)
    writer.SetInputConnection(grab.GetOutputPort())
    writer.Write()
    window.Finalize()


def render_preset_models(out_dir="out/preset_models"):
    """Loads each preset model, poses it, renders it into out_dir/<name>.png, prints and returns the paths."""
    os.makedirs(out_dir, exist_ok=True)
    paths = []
    for name, rel, positions, view in PRESET_MODELS:
        chain = _Chain(mesh_file_path=RESOURCE_PATH)
        chain.load(file=os.path.join(RESOURCE_PATH, rel))
        chain.setPositions(positions=positions)
        _Chain._updateVisualElementsRecursive(link=chain._getBaseLink(), base_pose=Pose())
        path = os.path.join(out_dir, f"{name}.png")
        render_chain(chain, path, view)
        print(path)
        paths.append(path)
    return paths


if __name__ == "__main__":
    render_preset_models(*sys.argv[1:])
