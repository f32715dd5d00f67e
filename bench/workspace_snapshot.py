"""Times of a whole cell's snapshot and rebuild, and of loading a workspace table.

(a) _getSnapshot and _setSnapshot of a cell of two arms with grippers (a UR5e with a Robotiq 2F-85
    and a Franka Panda with its hand, when the preset arms are built; the grippers alone otherwise),
    a desk, N custom items each with a box obstacle and a task region, two depth cameras and a
    marker, for N = 10 and 100, with the time per object, to see how they grow;
(b) loadHalvornTableCsv of a 1,000-row table (250 custom items, each with a box, a sphere and a task
    region) into an empty workspace.

Run: bash scripts/with_display.sh .venv/bin/python bench/workspace_snapshot.py
"""
import csv
import os
import tempfile
import time

from halvorn import robot as robot_module
from halvorn.camera import RealsenseD405, RealsenseD435i
from halvorn.effector import FrankaHand, RobotiqGripper2F85
from halvorn.fiducial import VisualMarker
from halvorn.item import CustomItem, Desk
from halvorn.pose import Pose
from halvorn.shape import Box, Obstacle
from halvorn.task import TaskRegion
from halvorn.tool import ToolFrame
from halvorn.workspace import Workspace

ARMS = [("UR5eRobot", RobotiqGripper2F85), ("FrankaPandaRobot", FrankaHand)]


def best_s(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def build_cell(items):
    workspace = Workspace()
    for i, (arm_class, gripper_class) in enumerate(ARMS):
        gripper = gripper_class(workspace=workspace, name=f"gripper{i}")
        if hasattr(robot_module, arm_class):
            arm = getattr(robot_module, arm_class)(workspace=workspace, name=f"arm{i}")
            arm.addToolFrame(tool_frame=ToolFrame(workspace=workspace, name=f"tcp{i}", pose=Pose(position=[0, 0, 0.1])))
            arm.setEffector(effector=gripper)
            arm.setBasePose(pose=Pose(position=[i, 0, 0]))
    Desk(workspace=workspace, name="desk")
    for i in range(items):
        item = CustomItem(workspace=workspace, name=f"item{i}")
        item.addObstacle(obstacle=Obstacle(primitive=Box(x=0.1, y=0.1, z=0.1)))
        item.addTaskRegion(task_region=TaskRegion(workspace=workspace, name=f"item{i}/top",
                                                  pose=Pose(position=[0, 0, 0.05])))
        item.setBasePose(pose=Pose(position=[0.01 * i, 0.5, 0]))
    RealsenseD435i(workspace=workspace, name="d435i")
    RealsenseD405(workspace=workspace, name="d405")
    VisualMarker(workspace=workspace, name="tag")
    return workspace


def object_count(workspace):
    listings = ("getRobots", "getToolFrames", "getEffectors", "getItems", "getCameras", "getFiducials", "getTaskRegions")
    return sum(len(getattr(workspace, listing)()) for listing in listings)


def write_table(folder, rows):
    pose = {"PosX": 0, "PosY": 0, "PosZ": 0.1, "RotXX": 1, "RotXY": 0, "RotXZ": 0, "RotYX": 0, "RotYY": 1,
            "RotYZ": 0, "RotZX": 0, "RotZY": 0, "RotZZ": 1}
    columns = ["Type", "Name", "Parent", *pose, "SizeX", "SizeY", "SizeZ", "Radius"]
    path = os.path.join(folder, "table.csv")
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=columns)
        writer.writeheader()
        for i in range(rows // 4):
            writer.writerow({"Type": "CustomItem", "Name": f"item{i}", **pose})
            writer.writerow({"Type": "Box", "Parent": f"item{i}", **pose, "SizeX": 0.1, "SizeY": 0.1, "SizeZ": 0.1})
            writer.writerow({"Type": "Sphere", "Parent": f"item{i}", **pose, "Radius": 0.05})
            writer.writerow({"Type": "TaskRegion", "Name": "top", "Parent": f"item{i}", **pose})
    return path


def main():
    arms = [name for name, _ in ARMS if hasattr(robot_module, name)]
    print(f"arms: {', '.join(arms) if arms else 'none built (grippers alone)'}")
    print(f"{'items':>6} {'objects':>8} {'_getSnapshot ms':>16} {'per object us':>14} "
          f"{'_setSnapshot ms':>16} {'per object us':>14}")
    for items in (10, 100):
        workspace = build_cell(items)
        snapshot = workspace._getSnapshot()
        count = object_count(workspace)
        get_s = best_s(workspace._getSnapshot)
        copy = Workspace()
        set_s = best_s(lambda: copy._setSnapshot(snapshot=snapshot), repeat=3)
        assert copy._getSnapshot() == snapshot
        print(f"{items:>6} {count:>8} {get_s * 1e3:>16.2f} {get_s / count * 1e6:>14.1f} "
              f"{set_s * 1e3:>16.1f} {set_s / count * 1e6:>14.1f}")
    with tempfile.TemporaryDirectory() as folder:
        path = write_table(folder, 1000)
        load_s = best_s(lambda: Workspace().loadHalvornTableCsv(filename=path, path=None), repeat=3)
    print(f"loadHalvornTableCsv, 1000 rows: {load_s * 1e3:.0f} ms ({load_s * 1e3 / 1000:.2f} ms per row)")


if __name__ == "__main__":
    main()
