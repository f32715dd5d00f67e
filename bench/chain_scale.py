"""How a chain of many bodies scales: building it from a message, the memory it holds, the world
poses of every link (one getWorldPose per link, and the downward walk that places every visual
element), and freeing it. Bodies hang in a line (the deepest tree) or in a bushy tree.

Run: .venv/bin/python bench/chain_scale.py [bodies] [line|tree]   (default: 10000 line)
"""
import gc
import resource
import sys
import tempfile
import time

from draxen.api import dynamics_pb2

from halvorn.dynamics import _Chain
from halvorn.pose import Pose


def message(n, shape):
    chain = dynamics_pb2.Chain()
    for i in range(n):
        chain.bodies.add(name=f"b{i}")
    for i in range(1, n):
        parent = i - 1 if shape == "line" else (i - 1) // 4
        joint = chain.joints.add(name=f"j{i}", parent=f"b{parent}", child=f"b{i}", dof=dynamics_pb2.ROTARY_1DOF)
        joint.axis.z = 1.0
        joint.pose.position.x = 0.01
    return chain


def rss_mb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def timed(label, fn):
    start = time.perf_counter()
    result = fn()
    print(f"{label:<34} {time.perf_counter() - start:8.3f} s")
    return result


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    shape = sys.argv[2] if len(sys.argv) > 2 else "line"
    config = message(n, shape)
    before = rss_mb()
    chain = _Chain(mesh_file_path=tempfile.gettempdir())
    timed(f"build {n} bodies ({shape})", lambda: chain._setConfig(config=config))
    print(f"{'memory held by the chain':<34} {rss_mb() - before:8.1f} MB")
    links = list(chain._links.values())
    timed("setPositions", lambda: chain.setPositions([0.001] * chain.dofs()))
    timed("getWorldPose of every link", lambda: [link.getWorldPose() for link in links])
    timed("place every visual (one walk)", lambda: _Chain._updateVisualElementsRecursive(
        link=chain._getBaseLink(), base_pose=Pose()))
    timed("show every frame", lambda: chain.showCoordinates(show=True))
    print(f"{'memory with every frame shown':<34} {rss_mb() - before:8.1f} MB")
    del links

    def free():
        nonlocal chain
        chain = None
        gc.collect()

    timed("free the chain", free)
    print(f"{'peak memory of the process':<34} {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:8.1f} MB")


if __name__ == "__main__":
    main()
