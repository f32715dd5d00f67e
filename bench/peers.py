"""The kinematics hot paths from Python side by side with the peers installed here, in one run.

Each row times halvorn and every peer that is importable (PyKDL and dartpy from Debian's
python3-pykdl and python3-dartpy; Pinocchio and roboticstoolbox when present), each peer's result
read into numpy as tightly as its API allows (PyKDL: the frame's position and its own rotation
vector, GetRot(), element by element; dartpy: the world transform's matrix(), a numpy array
already). Times are the best of several repeats in microseconds unless marked; pin the run to one
core (taskset -c N) on a shared machine and compare ratios rather than absolute numbers.

Run: bash scripts/with_display.sh .venv/bin/python bench/peers.py [--quick]
(the teleoperator row needs a display; without one it is left out. --quick: a 2,000-link line and
fewer solves.)
"""
import logging
import os
import subprocess
import sys
import time
import timeit

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import chain_vs_pykdl as chains  # noqa: E402
import goto_vs_numpy as goto  # noqa: E402
import ik_vs_numpy_pykdl as solves  # noqa: E402
import robot_vs_pykdl as robots  # noqa: E402
from draxen.api import dynamics_pb2  # noqa: E402

from halvorn.behavior import GotoTargetPositions  # noqa: E402
from halvorn.dynamics import _Chain  # noqa: E402
from halvorn.effector import RobotiqGripper2F85  # noqa: E402
from halvorn.ik import InverseKinematics  # noqa: E402
from halvorn.item import Item  # noqa: E402
from halvorn.pose import Pose  # noqa: E402
from halvorn.robot import UR5eRobot  # noqa: E402
from halvorn.tool import ToolFrame  # noqa: E402
from halvorn.workspace import Workspace  # noqa: E402

QUICK = "--quick" in sys.argv


def optional(module):
    try:
        return __import__(module)
    except ImportError:
        return None


kdl, dart, pinocchio, rtb = optional("PyKDL"), optional("dartpy"), optional("pinocchio"), optional("roboticstoolbox")


def best_us(fn, number, repeat=5):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number * 1e6


def kdl_pose(frame):
    """A KDL frame as [x, y, z, rx, ry, rz]: its position and its own rotation vector."""
    p, r = frame.p, frame.M.GetRot()
    return np.array((p[0], p[1], p[2], r[0], r[1], r[2]))


ROWS = []


def row(label, ours, peers, goal=""):
    ROWS.append((label, ours, peers, goal))
    print(f"  measured: {label}", file=sys.stderr, flush=True)


def us(value):
    return f"{value:.2f} µs" if value < 1000 else f"{value / 1e3:.1f} ms" if value < 1e6 else f"{value / 1e6:.2f} s"


# --- chain FK: setPositions, then the tip link's getWorldPose ---------------------------------------
def chain_rows():
    rng = np.random.default_rng(1)
    for n, goal in ((6, "no slower than Pinocchio"), (48, "≥ 2× dartpy")):
        chain, tip = chains.halvorn_arm(n)
        q = rng.uniform(-np.pi, np.pi, n)

        def ours():
            chain.setPositions(q)
            return tip.getWorldPose()

        t_ours = best_us(ours, 5000)
        peers = []
        if kdl:
            kdl_chain = kdl.Chain()
            for d, a, alpha in chains.dh_table(n):
                kdl_chain.addSegment(kdl.Segment(kdl.Joint(kdl.Joint.RotZ), kdl.Frame.DH(a, alpha, d, 0.0)))
            solver, joints, frame = kdl.ChainFkSolverPos_recursive(kdl_chain), kdl.JntArray(n), kdl.Frame()

            def kdl_fk():
                for i in range(n):
                    joints[i] = q[i]
                solver.JntToCart(joints, frame)
                return kdl_pose(frame)

            np.testing.assert_allclose(kdl_fk()[:3], ours().position(), atol=1e-12)
            peers.append(("PyKDL", best_us(kdl_fk, 5000)))
        if dart:
            skeleton, dart_tip = chains.dart_arm(n)
            chains.check(ours(), chains.dart_fk(skeleton, dart_tip, q))
            peers.append(("dartpy", best_us(lambda: chains.dart_fk(skeleton, dart_tip, q), 5000)))
        row(f"chain `setPositions` + tip `getWorldPose`, {n} joints", t_ours, peers, goal)


# --- the robot: setPositions + getToolPose, bare, with a gripper, with a grasped item; _getJacobian --------
def robot_rows():
    workspace = Workspace()
    arms = {}
    for name in ("bare", "gripper", "item"):
        arm = UR5eRobot(workspace, name)
        tool = ToolFrame(workspace, "tcp-" + name, Pose(position=[0.0, 0.0, robots.TOOL_Z]))
        arm.addToolFrame(tool)
        arms[name] = (arm, tool)
    for name in ("gripper", "item"):
        arms[name][0].setEffector(RobotiqGripper2F85(workspace, "2f85-" + name))
    arms["item"][0]._attachGraspedItem(Item(workspace=workspace, name="box"))
    q = np.random.default_rng(7).uniform(-np.pi, np.pi, 6)
    peer = robots.Kdl(kdl) if kdl else None

    def kdl_tool():
        joints = peer.joints
        for i in range(6):
            joints[i] = q[i]
        peer.fk.JntToCart(joints, peer.frame)
        return kdl_pose(peer.frame)

    if peer:
        arm, tool = arms["bare"]
        arm.setPositions(q)
        np.testing.assert_allclose(kdl_tool(), tool.getToolPose().toVector(), atol=1e-9)
    labels = {"bare": ("bare", "< 1.5 µs, ≥ 6× PyKDL"), "gripper": ("with a Robotiq gripper attached", "< 2 µs"),
              "item": ("with a grasped item", "< 2.5 µs")}
    for name, (arm, tool) in arms.items():
        def move(arm=arm, tool=tool):
            arm.setPositions(q)
            return tool.getToolPose()

        peers = [("PyKDL", best_us(kdl_tool, 10000))] if peer and name == "bare" else []
        row(f"robot `setPositions` + `getToolPose`, {labels[name][0]}", best_us(move, 10000), peers, labels[name][1])

    arm, _ = arms["bare"]
    peers = []
    if peer:
        jacobian = peer.jacobian

        def kdl_jacobian():
            joints = peer.joints
            for i in range(6):
                joints[i] = q[i]
            peer.jac.JntToJac(joints, jacobian)
            return np.array([[jacobian[r, c] for c in range(6)] for r in range(6)])

        peers.append(("PyKDL geometric", best_us(kdl_jacobian, 5000)))
    row("`_getJacobian` of a tool frame", best_us(lambda: arm._getJacobian("tcp-bare"), 3000), peers, "< 2 µs")


# --- the solver: 300 reachable targets, seeds 0.1 rad off --------------------------------------------
def solve_rows():
    logging.getLogger().addHandler(logging.NullHandler())
    level = logging.getLogger().level
    logging.getLogger().setLevel(logging.ERROR)
    count = 60 if QUICK else 300
    rng = np.random.default_rng(2)
    try:
        for arm in solves.ARMS:
            workspace = Workspace()
            robot = solves.make_robot(workspace, arm)
            tool = robot.getToolFrame("tcp-" + arm)
            n = robot.getNumDofs()
            targets = solves.cases(robot, arm, count, rng)
            ours = InverseKinematics(robot, "tcp-" + arm)
            result = solves.measure(ours.solve, robot, tool, targets)
            peers = []
            if kdl:
                kdl_chain = solves.kdl_chain(kdl, robot, tool)  # the solver holds a reference to it
                lma = kdl.ChainIkSolverPos_LMA(kdl_chain)
                theirs = solves.measure(lambda target, seed: solves.run_kdl(kdl, lma, n, target, seed), robot, tool,
                                        targets)
                peers.append((f"KDL LMA (success {theirs['success']:.0%})", theirs["median us"]))
            row(f"`InverseKinematics.solve`, {count} targets, median, {arm} (success {result['success']:.0%})",
                result["median us"], peers, "faster than `ik_LM` (UR5e < 9 µs)")
    finally:
        logging.getLogger().setLevel(level)


# --- the teleoperator: one InteractionEvent through a real interactor -------------------------------------
def teleoperator_rows():
    if not os.environ.get("DISPLAY"):
        print("  no display: the teleoperator row is left out (run through scripts/with_display.sh)",
              file=sys.stderr)
        return
    import teleoperator_events as events
    from halvorn.teleoperator import TeleoperatorInterface
    logging.getLogger().setLevel(logging.WARNING)
    workspace, robot = events.cell()
    teleoperator = TeleoperatorInterface()
    teleoperator.setWorkspace(workspace)
    teleoperator.setRobotAndToolFrame("arm", "tcp")
    teleoperator.setActive(True)
    trackball = teleoperator._getTrackball()
    n = 1000 if QUICK else 3000
    ours = events.per_event_us(teleoperator, robot, trackball, n)
    python = events.per_event_us(events.python_callback(workspace, robot, trackball), robot, trackball, n)
    row("teleoperator event (`InteractionEvent` through a real interactor)", ours,
        [("a Python observer (numpy solver)", python)], "< 15 µs")


# --- the motion step: a task-region advance and an interpolation tick --------------------------------------
def goto_rows():
    """The step ticked on a simulated clock (as bench/goto_vs_numpy.py); each task-region advance is then
    replayed from where the robot stood: its own sample and solve, called directly."""
    logging.disable(logging.INFO)
    interpolation, advances, direct, writes = [], [], [], []
    try:
        for _ in range(1 if QUICK else 3):
            project, robot, names = goto.make_cell()
            ws, variables = project.workspace(), project.variables()
            step = GotoTargetPositions(project, "goto", "ur", "tcp", motion_limits="limits", target_generators=names)
            starts = []
            for kind, elapsed, name in goto.ticks_on_a_simulated_clock(step, names):
                if kind == "interpolation":
                    interpolation.append(elapsed)
                elif kind == "advance task":
                    advances.append(elapsed)
                    starts.append((name, np.array(step._init_position)))
            solver = InverseKinematics(robot=robot, tool="tcp")
            for name, start in starts:
                robot.setPositions(start)
                target = variables.getTargetGenerator(name=name)
                generator, seed = target._pose_generator(), target._seed_joint_positions()
                t0 = time.perf_counter()
                solver.solve(target=generator._samplePose(workspace=ws), seed_positions=seed.sample())
                direct.append(time.perf_counter() - t0)
            goto.time_writes(robot, writes)
    finally:
        logging.disable(logging.NOTSET)
    median = lambda values: float(np.median(values)) * 1e6  # noqa: E731
    row("`GotoTargetPositions` task-region advance (median)", median(advances),
        [("its own sample + solve called directly, from the same positions", median(direct))], "< 40 µs")
    row("`GotoTargetPositions` interpolation tick (median)", median(interpolation),
        [("`setPositions` alone", median(writes))], "< 3 µs")


# --- world pose of every link of a line ---------------------------------------------------------------
def line_rows():
    n = 2000 if QUICK else 10000
    message = dynamics_pb2.Chain()
    names = [f"l{i}" for i in range(n + 1)]
    for name in names:
        message.bodies.add(name=name)
    for i in range(n):
        joint = message.joints.add(name=f"j{i}", parent=names[i], child=names[i + 1], dof=dynamics_pb2.ROTARY_1DOF)
        joint.axis.z = 1.0
        joint.pose.position.x = 0.01
    chain = _Chain()
    chain._setConfig(config=message)
    links = [chain._findLink(name) for name in names]
    chain.setPositions(np.full(n, 0.001))
    t0 = time.perf_counter()
    for link in links:
        link.getWorldPose()
    ours = (time.perf_counter() - t0) * 1e6
    peers = []
    if kdl:
        line = kdl.Chain()
        for _ in range(n):
            line.addSegment(kdl.Segment(kdl.Joint(kdl.Joint.RotZ), kdl.Frame(kdl.Vector(0.01, 0.0, 0.0))))
        solver, joints, frame = kdl.ChainFkSolverPos_recursive(line), kdl.JntArray(n), kdl.Frame()
        for i in range(n):
            joints[i] = 0.001
        t0 = time.perf_counter()
        for i in range(n + 1):
            solver.JntToCart(joints, frame, i)
            kdl_pose(frame)
        peers.append(("PyKDL (a solve per segment)", (time.perf_counter() - t0) * 1e6))
    row(f"world pose of every link, {n:,}-link line (one pass)", ours, peers, "< 50 ms (linear)")


# --- the core, from the C++ benchmark binary -----------------------------------------------------------------
def core_rows():
    binary = os.path.join(HERE, "..", "build", "cmake", "halvorn_bench")
    if not os.access(binary, os.X_OK):
        print("  build/cmake/halvorn_bench not built: the core rows are left out", file=sys.stderr)
        return
    out = subprocess.run([binary, "--benchmark_filter=^(ForwardKinematicsTip/6|PoseCompose)$",
                          "--benchmark_format=csv", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True)
    times = {}
    for line in out.stdout.splitlines():
        fields = line.split(",")
        if len(fields) > 3 and fields[0].strip('"').endswith("_median"):
            times[fields[0].strip('"')[:-len("_median")]] = float(fields[3]) / 1e3  # ns → µs
    for name, label, goal in (("ForwardKinematicsTip/6", "core: FK tip, 6 joints", "≤ 40 ns"),
                              ("PoseCompose", "core: rotation-vector compose", "≤ 25 ns")):
        if name in times:
            row(label, times[name], [], goal)


def main():
    print(f"peers: PyKDL {'yes' if kdl else 'no'}, dartpy {'yes' if dart else 'no'}, "
          f"Pinocchio {'yes' if pinocchio else 'no'}, roboticstoolbox {'yes' if rtb else 'no'}; "
          f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores, pinned to {sorted(os.sched_getaffinity(0))}",
          flush=True)
    for rows in (chain_rows, robot_rows, solve_rows, teleoperator_rows, goto_rows, line_rows, core_rows):
        rows()
    print("\n| from Python, UR5e preset | ours | peers, same run | goal |")
    print("|---|---|---|---|")
    for label, ours, peers, goal in ROWS:
        theirs = "; ".join(f"{name} {us(t)} ({t / ours:.2f}×)" for name, t in peers) or "—"
        print(f"| {label} | {us(ours)} | {theirs} | {goal} |")
    print("\n(×: the peer's time over ours; above 1 means we are faster)")


if __name__ == "__main__":
    main()
