"""Renders every preset model of the resource folder into a PNG of its own and prints the paths.

VTK needs an X server to render: run under xvfb-run, e.g.
    xvfb-run -a .venv/bin/python examples/preset_models.py [OUT_DIR]
"""
import os
import sys
import tempfile

import numpy as np

from halvorn.constants import RESOURCE_PATH
from halvorn.dynamics import _Chain
from halvorn.pose import Pose
from halvorn.visual import hasDisplay, renderToPng


def robotiq_positions(opening_m):
    """The six linkage angles of the Robotiq 2F-85 at an opening in metres."""
    q = 0.85 - 7.75 * opening_m
    return [q, q, -q, q, q, -q]


UR_POSE = [0.5, -1.2, 1.4, -1.0, -1.57, 0.3]
# name, file under the resource folder, joint positions, turn about z that shows the model's best side
PRESET_MODELS = [
    ("ur3e", "ur_description/ur3e/ur3e.zdf", UR_POSE, np.pi),
    ("ur5e", "ur_description/ur5e/ur5e.zdf", UR_POSE, np.pi),
    ("ur10e", "ur_description/ur10e/ur10e.zdf", UR_POSE, np.pi),
    ("panda", "franka_description/panda/panda.zdf", [0.0, -0.6, 0.0, -2.2, 0.0, 1.6, 0.785], 0.0),
    ("franka_hand", "franka_description/hand/hand.zdf", [0.03, 0.03], -1.0),
    ("robotiq_2f_85", "robotiq_description/robotiq_2f_85/robotiq_2f_85.zdf", robotiq_positions(0.06), 0.5),
    ("realsense_d435i", "realsense_description/d435i/d435i.zdf", [], -0.9),
    ("realsense_d405", "realsense_description/d405/d405.zdf", [], -0.9),
    ("desk", "desk_description/desk.zdf", [], 0.0),
    ("fiducial", "fiducial_description/fiducial.zdf", [], 0.0),
]


def render_preset_models(out_dir=None):
    """Loads each preset model, sets its joints, renders it into out_dir/<name>.png (a new temporary
    folder by default) and prints and returns the paths."""
    if not hasDisplay():
        print("preset models: no X display, nothing rendered (run under xvfb-run)")
        return []
    out_dir = out_dir or tempfile.mkdtemp(prefix="halvorn-presets-")
    os.makedirs(out_dir, exist_ok=True)
    paths = []
    for name, rel, positions, turn in PRESET_MODELS:
        chain = _Chain(mesh_file_path=RESOURCE_PATH)
        chain.load(file=os.path.join(RESOURCE_PATH, rel))
        chain.setPositions(positions=positions)
        _Chain._updateVisualElementsRecursive(link=chain._getBaseLink(), base_pose=Pose(orientation=[0.0, 0.0, turn]))
        path = os.path.join(out_dir, f"{name}.png")
        renderToPng([chain._getVisualGroup()], path, 640, 640)
        print(path)
        paths.append(path)
    return paths


if __name__ == "__main__":
    render_preset_models(*sys.argv[1:])
