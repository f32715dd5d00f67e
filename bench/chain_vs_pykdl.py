"""Forward kinematics of a UR5e-like arm (published standard DH parameters) from Python: halvorn's chain
(setPositions, then the tip link's getWorldPose) against PyKDL fed from and read into numpy, side by
side, and how both grow with the number of joints. The core's own figures come from
build/cmake/halvorn_bench --benchmark_filter=ForwardKinematics.

Run: .venv/bin/python bench/chain_vs_pykdl.py   (PyKDL: Debian's python3-pykdl)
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


def best_us(fn, number):
    return min(timeit.repeat(fn, number=number, repeat=5)) / number * 1e6


def main():
    try:
        import PyKDL  # noqa: F401
        have_kdl = True
    except ImportError:
        have_kdl = False
        print("PyKDL not installed (apt-get install python3-pykdl): halvorn figures only")
    print(f"{'joints':>6} {'halvorn us':>11} {'PyKDL+numpy us':>15} {'ratio':>7}")
    rng = np.random.default_rng(1)
    for n in (6, 12, 24, 48):
        chain, tip = halvorn_arm(n)
        q = rng.uniform(-np.pi, np.pi, n)

        def ours():
            chain.setPositions(q)
            return tip.getWorldPose()

        pose = ours()
        t_ours = best_us(ours, 2000)
        if have_kdl:
            kdl_chain, solver, joints, frame, _ = pykdl_arm(n)  # the solver needs its chain alive
            theirs = pykdl_fk(solver, joints, frame, q)
            np.testing.assert_allclose(pose.position(), theirs[:3, 3], atol=1e-12)
            np.testing.assert_allclose(pose.rotation(), theirs[:3, :3], atol=1e-12)
            t_theirs = best_us(lambda: pykdl_fk(solver, joints, frame, q), 2000)
            print(f"{n:>6} {t_ours:>11.2f} {t_theirs:>15.2f} {t_theirs / t_ours:>6.2f}x")
        else:
            print(f"{n:>6} {t_ours:>11.2f}")


if __name__ == "__main__":
    main()
