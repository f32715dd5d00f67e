"""Forward kinematics of a UR5e-like arm (published standard DH parameters) from Python: halvorn's chain
(setPositions, then the tip link's getWorldPose) against PyKDL fed from and read into numpy, and against
dartpy (Skeleton.setPositions, then the tip body's getWorldTransform().matrix()), side by side, and how
they grow with the number of joints. The core's own figures come from
build/cmake/halvorn_bench --benchmark_filter=ForwardKinematics.

Run: .venv/bin/python bench/chain_vs_pykdl.py   (peers: Debian's python3-pykdl and python3-dartpy; a peer
that is not installed is left out)
"""
import timeit

import numpy as np
from draxen.api import dynamics_pb2

from halvorn.dynamics import _Chain
from halvorn.pose import Pose

# (d, a, alpha) of the UR5e; theta is the joint position.
UR5E = [(0.1625, 0.0, np.pi / 2), (0.0, -0.425, 0.0), (0.0, -0.3922, 0.0),
        (0.1333, 0.0, np.pi / 2), (0.0997, 0.0, -np.pi / 2), (0.0996, 0.0, 0.0)]


def dh_table(n):
    return [UR5E[i % 6] for i in range(n)]


def tail_pose(d, a, alpha):
    """Tz(d) Tx(a) Rx(alpha): what follows a joint's Rz(theta) in its DH step."""
    return Pose(position=[a, 0.0, d], orientation=[alpha, 0.0, 0.0])


def halvorn_arm(n):
    message = dynamics_pb2.Chain()
    names = ["base"] + [f"link{i + 1}" for i in range(n)] + ["tip"]
    for name in names:
        message.bodies.add(name=name)
    previous = Pose()
    for i, (d, a, alpha) in enumerate(dh_table(n)):
        joint = message.joints.add(name=f"joint{i + 1}", parent=names[i], child=names[i + 1],
                                   dof=dynamics_pb2.ROTARY_1DOF)
        joint.axis.z = 1.0
        set_pose(joint.pose, previous)
        previous = tail_pose(d, a, alpha)
    tip = message.joints.add(name="flange", parent=names[n], child="tip", dof=dynamics_pb2.FIXED_0DOF)
    set_pose(tip.pose, previous)
    chain = _Chain()
    chain._setConfig(config=message)
    return chain, chain._findLink("tip")


def set_pose(message, pose):
    message.position.x, message.position.y, message.position.z = pose.position()
    message.orientation.x, message.orientation.y, message.orientation.z = pose.orientation()


def pykdl_arm(n):
    import PyKDL as kdl
    chain = kdl.Chain()
    for d, a, alpha in dh_table(n):
        chain.addSegment(kdl.Segment(kdl.Joint(kdl.Joint.RotZ), kdl.Frame.DH(a, alpha, d, 0.0)))
    return chain, kdl.ChainFkSolverPos_recursive(chain), kdl.JntArray(n), kdl.Frame(), kdl


def pykdl_fk(solver, joints, frame, q):
    for i, value in enumerate(q):
        joints[i] = value
    solver.JntToCart(joints, frame)
    out = np.eye(4)
    for r in range(3):
        for c in range(3):
            out[r, c] = frame.M[r, c]
        out[r, 3] = frame.p[r]
    return out


def dart_arm(n):
    import dartpy as dart
    skeleton = dart.dynamics.Skeleton("arm")
    body, previous = None, np.eye(4)
    for i, (d, a, alpha) in enumerate(dh_table(n)):
        properties = dart.dynamics.RevoluteJointProperties()
        properties.mName = f"joint{i + 1}"
        properties.mAxis = [0.0, 0.0, 1.0]
        properties.mT_ParentBodyToJoint = isometry(dart, previous)
        _, body = skeleton.createRevoluteJointAndBodyNodePair(body, properties)
        body.setName(f"link{i + 1}")
        previous = homogeneous(d, a, alpha)
    flange, tip = skeleton.createWeldJointAndBodyNodePair(body)
    flange.setName("flange")
    tip.setName("tip")
    flange.setTransformFromParentBodyNode(isometry(dart, previous))
    return skeleton, tip


def homogeneous(d, a, alpha):
    """Tz(d) Tx(a) Rx(alpha) as a 4x4 matrix."""
    c, s = np.cos(alpha), np.sin(alpha)
    return np.array([[1, 0, 0, a], [0, c, -s, 0], [0, s, c, d], [0, 0, 0, 1.0]])


def isometry(dart, matrix):
    out = dart.math.Isometry3()
    out.set_matrix(matrix)
    return out


def dart_fk(skeleton, tip, q):
    skeleton.setPositions(q)
    return tip.getWorldTransform().matrix()


def have(module):
    try:
        __import__(module)
        return True
    except ImportError:
        print(f"{module} not installed: left out")
        return False


def best_us(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number * 1e6


def main():
    have_kdl, have_dart = have("PyKDL"), have("dartpy")
    print(f"{'joints':>6} {'halvorn us':>11} {'PyKDL+numpy us':>15} {'ratio':>7} {'dartpy us':>10} {'ratio':>7}")
    rng = np.random.default_rng(1)
    for n in (6, 12, 24, 48):
        chain, tip = halvorn_arm(n)
        q = rng.uniform(-np.pi, np.pi, n)

        def ours():
            chain.setPositions(q)
            return tip.getWorldPose()

        pose = ours()
        t_ours = best_us(ours, 2000)
        row = f"{n:>6} {t_ours:>11.2f}"
        if have_kdl:
            kdl_chain, solver, joints, frame, _ = pykdl_arm(n)  # the solver needs its chain alive
            check(pose, pykdl_fk(solver, joints, frame, q))
            t_kdl = best_us(lambda: pykdl_fk(solver, joints, frame, q), 2000)
            row += f" {t_kdl:>15.2f} {t_kdl / t_ours:>6.2f}x"
        else:
            row += f" {'-':>15} {'-':>7}"
        if have_dart:
            skeleton, dart_tip = dart_arm(n)
            check(pose, dart_fk(skeleton, dart_tip, q))
            t_dart = best_us(lambda: dart_fk(skeleton, dart_tip, q), 2000)
            row += f" {t_dart:>10.2f} {t_dart / t_ours:>6.2f}x"
        print(row)


def check(pose, matrix):
    np.testing.assert_allclose(pose.position(), matrix[:3, 3], atol=1e-12)
    np.testing.assert_allclose(pose.rotation(), matrix[:3, :3], atol=1e-12)


if __name__ == "__main__":
    main()
