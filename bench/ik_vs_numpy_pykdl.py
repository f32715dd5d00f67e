"""Inverse kinematics from Python, side by side on the same targets and seeds: halvorn's
InverseKinematics.solve, the same algorithm written in numpy over the same objects (as a
pure-Python implementation would), and PyKDL's ChainIkSolverPos_LMA on a KDL chain of the same
joints. For the UR5e and the Panda: random reachable targets (the tool pose at random joint
positions) and tool-down ones (a half turn), each started 0.1 rad off in every joint.

Reported per solver: solves per second, median and 95th-percentile time of one solve, median
iterations (KDL does not tell), and the success rate: the share of solves whose largest error
component (metres and radians, the solver's own measure) is at most tol = 0.001.

Also: the largest difference between halvorn's and the numpy version's joint positions.

Run: .venv/bin/python bench/ik_vs_numpy_pykdl.py [targets per arm, default 300]
(PyKDL: Debian's python3-pykdl). The core's own figures come from
build/cmake/halvorn_bench --benchmark_filter='Ur5eJacobian|DampedStep|SolveOf'.
"""
import logging
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "ik"))
from numpy_ik import NumpyInverseKinematics  # noqa: E402

from halvorn import constants  # noqa: E402
from halvorn.ik import InverseKinematics  # noqa: E402
from halvorn.pose import Pose  # noqa: E402
from halvorn.tool import ToolFrame  # noqa: E402
from halvorn.workspace import Workspace  # noqa: E402
import halvorn.robot as robots  # noqa: E402

TOL = 0.001
TCP = Pose(position=[0.0, 0.0, 0.1])
ARMS = {
    "UR5e": ("UR5eRobot", "ur_description/ur5e/ur5e.zdf", 6, "ee_link"),
    "Panda": ("FrankaPandaRobot", "franka_description/panda/panda.zdf", 7, "panda_link8"),
}


def make_robot(workspace, arm):
    preset, file, dofs, interface = ARMS[arm]
    if hasattr(robots, preset):
        robot = getattr(robots, preset)(workspace=workspace, name=arm)
    else:
        robot = robots.Robot(workspace=workspace, name=arm, file=os.path.join(constants.RESOURCE_PATH, file),
                             num_dof=dofs, interface_link=interface)
    robot.addToolFrame(ToolFrame(workspace, "tcp-" + arm, TCP))
    return robot


def tool_down(rng, arm):
    """Joint positions that point the tool straight down."""
    if arm == "UR5e":
        q = rng.uniform(-1.2, 1.2, 6) + np.array([0.0, -1.2, 1.5, 0.0, 0.0, 0.0])
        q[3], q[4] = -np.pi / 2 - q[1] - q[2], -np.pi / 2
    else:  # the Panda, upright wrist: joint 6 makes up for joints 2 and 4
        q = np.array([rng.uniform(-2, 2), rng.uniform(-1.2, 0.5), 0.0, rng.uniform(-2.8, -0.5), 0.0, 0.0,
                      rng.uniform(-2, 2)])
        q[5] = q[1] - q[3]
    return q


def cases(robot, arm, count, rng):
    """(target, seed) pairs: a fifth tool-down, the rest anywhere."""
    tool = robot.getToolFrame("tcp-" + arm)
    n = robot.getNumDofs()
    out = []
    for k in range(count):
        q = tool_down(rng, arm) if k % 5 == 0 else rng.uniform(-np.pi, np.pi, n)
        robot.setPositions(q)
        out.append((tool.getToolPose(), q + 0.1))
    robot.setPositions(np.zeros(n))
    return out


def max_error(robot, tool, q, target):
    start = robot.getPositions()
    robot.setPositions(q)
    error = np.abs((target - tool.getToolPose()).toVector()).max()
    robot.setPositions(start)
    return error


# --- PyKDL: a chain of the same joints, from the world frame to the tool frame ----------------------
def kdl_frame(kdl, pose):
    rotation = pose.rotation()
    return kdl.Frame(kdl.Rotation(*rotation.ravel()), kdl.Vector(*pose.position()))


def kdl_chain(kdl, robot, tool):
    """Walks the links from the top of the tree down to the tool link: each rotary joint becomes a
    KDL joint about its axis, everything fixed between two of them the frame at the segment's tip."""
    link = tool._chain._findLink(tool._display_link_frames[0])
    path = []
    while link is not None:
        path.append(link)
        link = link.parent()
    chain, pending, axis = kdl.Chain(), kdl.Frame.Identity(), None
    for link in reversed(path):
        joint = link.getJoint()
        rotary = joint.dofs() == 1
        pending = pending * kdl_frame(kdl, joint._base_pose)
        if not rotary:
            pending = pending * kdl_frame(kdl, joint._rel_pose)
            continue
        assert not np.any(joint._rel_pose.position()), "a rotary joint that also shifts"
        chain.addSegment(kdl.Segment(axis or kdl.Joint(kdl.Joint.Fixed), pending))
        a = joint._getConfig().axis
        axis, pending = kdl.Joint(kdl.Vector(0, 0, 0), kdl.Vector(a.x, a.y, a.z), kdl.Joint.RotAxis), kdl.Frame.Identity()
    chain.addSegment(kdl.Segment(axis, pending))
    return chain


def run_kdl(kdl, solver, n, target, seed):
    q_init, q_out = kdl.JntArray(n), kdl.JntArray(n)
    for i, value in enumerate(seed):
        q_init[i] = value
    frame = kdl_frame(kdl, target)
    solver.CartToJnt(q_init, frame, q_out)
    return np.array([q_out[i] for i in range(n)])


# --- measuring ------------------------------------------------------------------------------
class IterationCount(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.last = None

    def emit(self, record):
        message = record.getMessage()
        if message.startswith("Max iter "):
            self.last = int(message.split(",")[0].split()[-1]) + 1


def measure(solve, robot, tool, targets, iterations=None):
    times, errors, counts, solutions = [], [], [], []
    for target, seed in targets:
        start = time.perf_counter_ns()
        q = solve(target, seed)
        times.append((time.perf_counter_ns() - start) / 1e3)
        errors.append(max_error(robot, tool, q, target))
        solutions.append(q)
    if iterations:
        for target, seed in targets:
            counts.append(iterations(target, seed))
    times = np.array(times)
    return {
        "per s": 1e6 / times.mean(),
        "median us": np.median(times),
        "p95 us": np.percentile(times, 95),
        "iterations": np.median(counts) if counts else float("nan"),
        "success": np.mean(np.array(errors) <= TOL),
        "solutions": np.array(solutions),
    }


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    try:
        import PyKDL as kdl
    except ImportError:
        kdl = None
        print("PyKDL not installed (apt-get install python3-pykdl): no LMA figures")
    # The unconverged solves' warnings stay quiet; with a handler of its own, the root logger is
    # never given the default one.
    logging.getLogger().addHandler(logging.NullHandler())
    logging.getLogger().setLevel(logging.ERROR)
    rng = np.random.default_rng(2)
    print(f"{'arm':6} {'solver':14} {'targets':>7} {'solves/s':>9} {'median us':>10} {'p95 us':>9} "
          f"{'iters':>6} {'success':>8}")
    for arm in ARMS:
        workspace = Workspace()
        robot = make_robot(workspace, arm)
        tool = robot.getToolFrame("tcp-" + arm)
        n = robot.getNumDofs()
        targets = cases(robot, arm, count, rng)
        ours = InverseKinematics(robot, "tcp-" + arm)
        counter = IterationCount()
        root = logging.getLogger()

        def ours_iterations(target, seed):
            root.addHandler(counter)
            level = root.level
            root.setLevel(logging.DEBUG)
            try:
                ours.solve(target, seed)
            finally:
                root.setLevel(level)
                root.removeHandler(counter)
            return counter.last

        reference = NumpyInverseKinematics(robot, "tcp-" + arm)

        def numpy_iterations(target, seed):
            reference.solve(target, seed)
            return reference.iterations

        rows = [("halvorn", measure(ours.solve, robot, tool, targets, ours_iterations)),
                ("numpy version", measure(reference.solve, robot, tool, targets, numpy_iterations))]
        if kdl:
            chain = kdl_chain(kdl, robot, tool)
            lma = kdl.ChainIkSolverPos_LMA(chain)
            robot.setPositions(targets[1][1] - 0.1)
            check = kdl.Frame()
            joints = kdl.JntArray(n)
            for i, value in enumerate(targets[1][1] - 0.1):
                joints[i] = value
            kdl.ChainFkSolverPos_recursive(chain).JntToCart(joints, check)
            assert np.allclose([check.p[i] for i in range(3)], tool.getToolPose().position(), atol=1e-12)
            robot.setPositions(np.zeros(n))
            rows.append(("PyKDL LMA", measure(lambda t, s: run_kdl(kdl, lma, n, t, s), robot, tool, targets)))
        for name, m in rows:
            print(f"{arm:6} {name:14} {len(targets):>7} {m['per s']:>9.0f} {m['median us']:>10.1f} {m['p95 us']:>9.1f} "
                  f"{m['iterations']:>6.1f} {m['success']:>8.1%}")
        ours_m, numpy_m = rows[0][1], rows[1][1]
        difference = np.abs(ours_m["solutions"] - numpy_m["solutions"]).max()
        print(f"{arm:6} numpy version / halvorn, median time: {numpy_m['median us'] / ours_m['median us']:.0f}x; "
              f"largest difference of the positions: {difference:.1e}")


if __name__ == "__main__":
    main()
