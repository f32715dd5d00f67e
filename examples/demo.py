"""halvorn demo: poses and messages, the visual layer, the preset models, then a whole cell program run
in the simulator, saved, loaded and run again."""
import os
import sys

import numpy as np
from google.protobuf import text_format

from halvorn.conversions import _pbToPose3, _pose3ToPb
from halvorn.material import Material
from halvorn.pose import Pose, euler2orientation


def show(label, pose):
    print(f"{label:<28} position {np.round(pose.position(), 6)}  rotation vector {np.round(pose.orientation(), 6)}")


def poses_and_messages():
    print("== Poses")
    base = Pose(position=[1.0, 0.0, 0.0], orientation=[0.0, 0.0, np.pi / 2])
    tool = Pose(position=[0.0, 1.0, 0.0])
    show("base", base)
    show("tool", tool)
    show("base @ tool", base @ tool)
    show("base - tool", base - tool)
    show("base.inverse()", base.inverse())
    tilted = Pose(position=[0.2, 0.0, 0.5], orientation=euler2orientation([0.0, np.pi / 4, np.pi / 2], "xyz"))
    show("tilted (euler xyz)", tilted)

    print("\n== Messages")
    message = _pose3ToPb(base @ tilted)
    print(text_format.MessageToString(message, as_one_line=True))
    back = _pbToPose3(message)
    show("back from message", back)
    print("round trip exact:", bool(np.array_equal(back.toVector(), (base @ tilted).toVector())))

    steel = Material(name="steel", base_rgb=[0.6, 0.6, 0.65], metallic_coefficient=0.9, roughness_coefficient=0.3)
    print(text_format.MessageToString(steel._getConfig(), as_one_line=True))


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from cell_demo import main as cell_demo
    from preset_models import render_preset_models
    from visual_demo import visual_demo

    poses_and_messages()
    print()
    visual_demo()
    print()
    render_preset_models()
    print()
    cell_demo()
