"""The UR5e as its maker publishes it, how the tests build one, and the numbers a robot's Jacobian is
checked against."""
import os

import numpy as np
from transforms3d.quaternions import mat2quat

from halvorn import constants
from halvorn.pose import Pose
from halvorn.robot import Robot
from halvorn.tool import ToolFrame

UR5E_FILE = os.path.join(constants.RESOURCE_PATH, "ur_description/ur5e/ur5e.zdf")
UR5E_JOINTS = ["shoulder_pan_joint", "shoulder_lift_joint", "elbow_joint", "wrist_1_joint", "wrist_2_joint",
               "wrist_3_joint"]
# Where the tests put a tool frame on the flange.
TCP = Pose(position=[0.0, 0.0, 0.15])
# The published standard Denavit-Hartenberg table of the UR5e: (d, a, alpha) of each joint; theta is
# the joint position.
UR5E_DH = [(0.1625, 0.0, np.pi / 2), (0.0, -0.425, 0.0), (0.0, -0.3922, 0.0),
           (0.1333, 0.0, np.pi / 2), (0.0997, 0.0, -np.pi / 2), (0.0996, 0.0, 0.0)]


def dh_frames(q):
    """The frames of the UR5e's joints 0 to 6 in its base frame (frame 6 is the flange, ee_link)."""
    frames = [np.eye(4)]
    for theta, (d, a, alpha) in zip(q, UR5E_DH):
        ct, st, ca, sa = np.cos(theta), np.sin(theta), np.cos(alpha), np.sin(alpha)
        step = np.array([[ct, -st * ca, st * sa, a * ct],
                         [st, ct * ca, -ct * sa, a * st],
                         [0.0, sa, ca, d],
                         [0.0, 0.0, 0.0, 1.0]])
        frames.append(frames[-1] @ step)
    return frames


def matrix(pose):
    out = np.eye(4)
    out[:3, :3] = pose.rotation()
    out[:3, 3] = pose.position()
    return out


def rotation_vector(rotation):
    w, *v = mat2quat(rotation)
    if w < 0:
        w, v = -w, [-x for x in v]
    norm = np.linalg.norm(v)
    return np.zeros(3) if norm == 0 else np.array(v) * (2 * np.arctan2(norm, w) / norm)


def pose_vector(frame):
    return np.concatenate([frame[:3, 3], rotation_vector(frame[:3, :3])])


def central_differences(f, q, du=1e-3, wrap=True):
    """The numerical Jacobian of f at q; with wrap, a backward rotation vector more than a half turn
    from the forward one is replaced by its equivalent (angle - 2 pi) * axis first."""
    columns = []
    for i in range(len(q)):
        forward, backward = np.array(q, dtype=float), np.array(q, dtype=float)
        forward[i] += du
        backward[i] -= du
        a, b = f(forward), f(backward)
        if wrap and np.linalg.norm(a[3:] - b[3:]) > np.pi:
            angle = np.linalg.norm(b[3:])
            b[3:] *= (angle - 2 * np.pi) / angle
        columns.append((a - b) / 2 / du)
    return np.array(columns).T


def geometric_translation_rows(q, tool):
    """d(tool position)/dq of the UR5e at the origin: z_{i-1} x (p - o_{i-1})."""
    frames = dh_frames(q)
    position = (frames[6] @ tool)[:3, 3]
    return np.array([np.cross(f[:3, 2], position - f[:3, 3]) for f in frames[:6]]).T


def make_ur5e(workspace, name="arm", cls=Robot, interface_link=None, tool=None, positions=None, **extra):
    """A UR5e of class cls read from its description file, its interface link ee_link unless another is
    named; with tool, a tool frame of that name at TCP on it; with positions, standing there."""
    robot = cls(workspace=workspace, name=name, file=UR5E_FILE, num_dof=6, interface_link=interface_link or "ee_link",
                **extra)
    if tool is not None:
        robot.addToolFrame(ToolFrame(workspace, tool, TCP))
    if positions is not None:
        robot.setPositions(positions)
    return robot
