"""A UR5e robot's hot paths from Python, side by side with PyKDL fed from and read into numpy and with
plain numpy, on the arm's published standard DH parameters:

(a) setPositions(q) followed by a tool frame's getToolPose(), bare and with a Robotiq 2F-85 attached
    (the robot then also places the gripper at its flange);
(b) the robot's _getJacobian of that tool frame (13 tool poses: central differences over 6 joints and
    the restore), against the same central differences of PyKDL's forward kinematics and of numpy's,
    and against PyKDL's own geometric Jacobian solver.

The robot is the UR5e preset, its tool frame 0.15 m out of the flange.

Run: .venv/bin/python bench/robot_vs_pykdl.py   (PyKDL: Debian's python3-pykdl)
"""
import timeit

import numpy as np

from halvorn.effector import RobotiqGripper2F85
from halvorn.pose import Pose
from halvorn.robot import UR5eRobot
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

# (d, a, alpha) of the UR5e; theta is the joint position.
UR5E_DH = [(0.1625, 0.0, np.pi / 2), (0.0, -0.425, 0.0), (0.0, -0.3922, 0.0),
           (0.1333, 0.0, np.pi / 2), (0.0997, 0.0, -np.pi / 2), (0.0996, 0.0, 0.0)]
TOOL_Z = 0.15
DU = 0.001


def best_us(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=7)) / number * 1e6


def rotation_vector(r):
    """Rotation vector of a rotation matrix, through the quaternion (angle in [0, pi])."""
    w = np.sqrt(max(0.0, 1.0 + r[0, 0] + r[1, 1] + r[2, 2])) / 2
    x = np.copysign(np.sqrt(max(0.0, 1.0 + r[0, 0] - r[1, 1] - r[2, 2])) / 2, r[2, 1] - r[1, 2])
    y = np.copysign(np.sqrt(max(0.0, 1.0 - r[0, 0] + r[1, 1] - r[2, 2])) / 2, r[0, 2] - r[2, 0])
    z = np.copysign(np.sqrt(max(0.0, 1.0 - r[0, 0] - r[1, 1] + r[2, 2])) / 2, r[1, 0] - r[0, 1])
    v = np.array([x, y, z])
    s = np.linalg.norm(v)
    return v * (2 * np.arctan2(s, w) / s) if s > 0 else np.zeros(3)


def differences(f, q):
    """Central differences of a pose 6-vector, the second rotation vector wrapped at a half turn."""
    jacobian = np.empty((6, len(q)))
    point = np.array(q, dtype=float)
    for i in range(len(q)):
        point[i] = q[i] + DU
        a = f(point)
        point[i] = q[i] - DU
        b = f(point)
        point[i] = q[i]
        if np.linalg.norm(a[3:] - b[3:]) > np.pi:
            angle = np.linalg.norm(b[3:])
            b[3:] *= (angle - 2 * np.pi) / angle
        jacobian[:, i] = (a - b) / 2 / DU
    return jacobian


def numpy_tool(q):
    out = np.eye(4)
    for theta, (d, a, alpha) in zip(q, UR5E_DH):
        ct, st, ca, sa = np.cos(theta), np.sin(theta), np.cos(alpha), np.sin(alpha)
        out = out @ np.array([[ct, -st * ca, st * sa, a * ct], [st, ct * ca, -ct * sa, a * st],
                              [0.0, sa, ca, d], [0.0, 0.0, 0.0, 1.0]])
    out[:3, 3] += out[:3, 2] * TOOL_Z
    return out


def numpy_vector(q):
    frame = numpy_tool(q)
    return np.concatenate([frame[:3, 3], rotation_vector(frame[:3, :3])])


class Kdl:
    def __init__(self, kdl):
        self.chain = kdl.Chain()
        for d, a, alpha in UR5E_DH:
            self.chain.addSegment(kdl.Segment(kdl.Joint(kdl.Joint.RotZ), kdl.Frame.DH(a, alpha, d, 0.0)))
        self.chain.addSegment(kdl.Segment(kdl.Joint(kdl.Joint.Fixed), kdl.Frame(kdl.Vector(0.0, 0.0, TOOL_Z))))
        self.fk = kdl.ChainFkSolverPos_recursive(self.chain)
        self.jac = kdl.ChainJntToJacSolver(self.chain)
        self.joints, self.frame, self.jacobian = kdl.JntArray(6), kdl.Frame(), kdl.Jacobian(6)

    def fill(self, q):
        for i, value in enumerate(q):
            self.joints[i] = value

    def tool(self, q):
        self.fill(q)
        self.fk.JntToCart(self.joints, self.frame)
        out = np.eye(4)
        for r in range(3):
            for c in range(3):
                out[r, c] = self.frame.M[r, c]
            out[r, 3] = self.frame.p[r]
        return out

    def vector(self, q):
        self.fill(q)
        self.fk.JntToCart(self.joints, self.frame)
        x, y, z, w = self.frame.M.GetQuaternion()
        v = np.array([x, y, z]) * (1.0 if w >= 0 else -1.0)
        s = np.linalg.norm(v)
        rotation = v * (2 * np.arctan2(s, abs(w)) / s) if s > 0 else np.zeros(3)
        return np.array([self.frame.p[0], self.frame.p[1], self.frame.p[2], *rotation])

    def geometric(self, q):
        self.fill(q)
        self.jac.JntToJac(self.joints, self.jacobian)
        out = np.empty((6, 6))
        for r in range(6):
            for c in range(6):
                out[r, c] = self.jacobian[r, c]
        return out


def main():
    try:
        import PyKDL
        kdl = Kdl(PyKDL)
    except ImportError:
        kdl = None
        print("PyKDL not installed (apt-get install python3-pykdl): no PyKDL figures")

    workspace = Workspace()
    arms = {}
    for name in ("bare", "gripper"):
        arm = UR5eRobot(workspace, name)
        tool = ToolFrame(workspace, "tcp-" + name, Pose(position=[0.0, 0.0, TOOL_Z]))
        arm.addToolFrame(tool)
        arms[name] = (arm, tool)
    arms["gripper"][0].setEffector(RobotiqGripper2F85(workspace, "2f85"))

    q = np.random.default_rng(7).uniform(-np.pi, np.pi, 6)
    arm, tool = arms["bare"]
    arm.setPositions(q)
    np.testing.assert_allclose(tool.getToolPose().toVector(), numpy_vector(q), atol=1e-12)
    np.testing.assert_allclose(arm._getJacobian("tcp-bare"), differences(numpy_vector, q), atol=1e-8)
    if kdl:
        np.testing.assert_allclose(kdl.tool(q), numpy_tool(q), atol=1e-12)
        np.testing.assert_allclose(arm._getJacobian("tcp-bare")[:3], kdl.geometric(q)[:3], atol=1e-6)

    rows = []
    for name, (arm, tool) in arms.items():
        def move(arm=arm, tool=tool):
            arm.setPositions(q)
            return tool.getToolPose()
        rows.append((f"(a) setPositions + getToolPose, {name}", best_us(move, 20000)))
    if kdl:
        rows.append(("(a) PyKDL FK with numpy in/out", best_us(lambda: kdl.tool(q), 20000)))
    rows.append(("(a) numpy DH", best_us(lambda: numpy_tool(q), 5000)))
    arm, tool = arms["bare"]
    rows.append(("(b) _getJacobian", best_us(lambda: arm._getJacobian("tcp-bare"), 5000)))
    if kdl:
        rows.append(("(b) PyKDL FK central differences", best_us(lambda: differences(kdl.vector, q), 500)))
        rows.append(("(b) PyKDL geometric Jacobian solver", best_us(lambda: kdl.geometric(q), 20000)))
    rows.append(("(b) numpy DH central differences", best_us(lambda: differences(numpy_vector, q), 500)))

    width = max(len(label) for label, _ in rows)
    bare = rows[0][1]
    for label, us in rows:
        print(f"{label:<{width}} {us:9.2f} us {us / bare:7.1f}x (a) bare")


if __name__ == "__main__":
    main()
