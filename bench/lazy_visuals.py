"""What objects cost until they are drawn, and how fast big cells build and load.

Each case runs in a fresh process pinned to one core, once with this checkout's package and once
with a baseline package (another checkout's interpreter), and prints them side by side:

  item+box     a CustomItem with one box Obstacle, built N times: time and memory (RSS) per item
  region       a TaskRegion, built N times: time and memory per region
  snapshot     Workspace._setSnapshot of a cell of about 210 objects (bench/workspace_snapshot.py)
  10k build    10,000 custom items with a box each: time and memory
  10k load     Project.load of the project file of those 10,000 items
  150k load    Project.load of 1,000 items holding 150 box obstacles each: time and peak RSS
  first draw   WorkspaceViewer.snapshot of a 30-item cell with two arms, the first picture

Memory is the growth of the resident set over many objects: VTK's C++ allocations are invisible
to tracemalloc.

Run: bash scripts/with_display.sh .venv/bin/python bench/lazy_visuals.py [--baseline PYTHON] [--cpu N]
(PYTHON: another checkout's .venv/bin/python, for example one of the previous release)
"""
import argparse
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def per_object(make, count):
    """Seconds and bytes per object, over count objects kept alive."""
    make(0)  # warm: modules loaded, caches filled
    gc.collect()
    before = rss_bytes()
    start = time.perf_counter()
    kept = [make(i) for i in range(1, count + 1)]
    elapsed = time.perf_counter() - start
    grown = rss_bytes() - before
    del kept
    return elapsed / count, grown / count


def item_with_box(workspace, i):
    from halvorn.item import CustomItem
    from halvorn.shape import Box, Obstacle
    item = CustomItem(workspace=workspace, name=f"item{i}")
    item.addObstacle(obstacle=Obstacle(primitive=Box(x=0.1, y=0.1, z=0.1)))
    return item


def case_item_box():
    from halvorn.workspace import Workspace
    workspace = Workspace()
    t, m = per_object(lambda i: item_with_box(workspace, i), 3000)
    return {"time": t, "memory": m}


def case_region():
    from halvorn.task import TaskRegion
    from halvorn.workspace import Workspace
    workspace = Workspace()
    t, m = per_object(lambda i: TaskRegion(workspace=workspace, name=f"region{i}"), 3000)
    return {"time": t, "memory": m}


def case_snapshot():
    sys.path.insert(0, HERE)
    from workspace_snapshot import build_cell, object_count
    workspace = build_cell(100)
    snapshot = workspace._getSnapshot()
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        workspace._setSnapshot(snapshot)
        best = min(best, time.perf_counter() - start)
    return {"time": best, "objects": object_count(workspace)}


def case_items_10k():
    from halvorn.constants import HV_PROJECT_FILE_EXT
    from halvorn.project import Project
    project = Project()
    workspace = project.workspace()
    item_with_box(workspace, "warm")
    gc.collect()
    before = rss_bytes()
    start = time.perf_counter()
    for i in range(10_000):
        item_with_box(workspace, i)
    build = time.perf_counter() - start
    memory = rss_bytes() - before
    folder = tempfile.mkdtemp(prefix="halvorn-bench-")
    path = os.path.join(folder, "items" + HV_PROJECT_FILE_EXT)
    project.save(path)
    size = os.path.getsize(path)
    start = time.perf_counter()
    Project().load(path)
    load = time.perf_counter() - start
    return {"build": build, "memory": memory, "load": load, "file": size}


def obstacles_project(path, items, per_item):
    box = {"pose": {"position": {}, "orientation": {}}, "primitive": {"box": {"size": {"x": 0.1, "y": 0.1, "z": 0.1}}}}
    inertia = {"center": {}, "mass": 1.0, "moments": {"xx": 0.001, "yy": 0.001, "zz": 0.001}}
    config, state = {}, {}
    for i in range(items):
        name = f"item{i}"
        config[name] = {"customItem": {"body": {"name": name, "obstacles": [box] * per_item, "inertia": inertia}}}
        state[name] = {"basePose": {"position": {}, "orientation": {}}}
    with open(path, "w") as f:
        json.dump({"version": "0.1.0", "workspace": {"config": {"items": config}, "state": {"items": state}},
                   "variables": {}}, f)


def case_obstacles_150k():
    from halvorn.constants import HV_PROJECT_FILE_EXT
    from halvorn.project import Project
    items, per_item = 1000, int(os.environ.get("BENCH_OBSTACLES_PER_ITEM", "150"))
    path = os.path.join(tempfile.mkdtemp(prefix="halvorn-bench-"), "obstacles" + HV_PROJECT_FILE_EXT)
    obstacles_project(path, items, per_item)
    start = time.perf_counter()
    project = Project()
    project.load(path)
    load = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    return {"load": load, "peak": peak, "obstacles": items * per_item, "file": os.path.getsize(path)}


def case_first_draw():
    sys.path.insert(0, HERE)
    from workspace_snapshot import build_cell
    from halvorn.viewer import WorkspaceViewer
    workspace = build_cell(30)
    path = os.path.join(tempfile.mkdtemp(prefix="halvorn-bench-"), "cell.png")
    start = time.perf_counter()
    viewer = WorkspaceViewer(workspace, 800, 600)
    viewer.snapshot(path)
    return {"time": time.perf_counter() - start, "elements": len(viewer.elements())}


CASES = {"item+box": case_item_box, "region": case_region, "snapshot": case_snapshot, "10k": case_items_10k,
         "150k": case_obstacles_150k, "first draw": case_first_draw}


def run_case(python, name, cpu, timeout):
    command = ["taskset", "-c", str(cpu), python, os.path.abspath(__file__), "--case", name]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd="/tmp")
    except subprocess.TimeoutExpired:
        return {"error": f"over {timeout} s"}
    if done.returncode != 0:
        lines = (done.stderr or done.stdout).strip().splitlines()
        return {"error": lines[-1] if lines else f"exit {done.returncode}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def best_of(a, b):
    if "time" not in a:
        return b
    return b if "time" in b and b["time"] < a["time"] else a


def us(s):
    return f"{s * 1e6:.0f} µs"


def ms(s):
    return f"{s * 1e3:.0f} ms" if s < 10 else f"{s:.1f} s"


def kb(b):
    return f"{b / 1024:.1f} KB"


def mb(b):
    return f"{b / 2 ** 20:.0f} MB"


ROWS = [  # label, case, field, format, goal, goal met by a value
    ("item + box: time", "item+box", "time", us, "≤ 60 µs", lambda v: v <= 60e-6),
    ("item + box: memory", "item+box", "memory", kb, "≤ 12 KB", lambda v: v <= 12 * 1024),
    ("task region: time", "region", "time", us, "≤ 60 µs", lambda v: v <= 60e-6),
    ("task region: memory", "region", "memory", kb, "≤ 8 KB", lambda v: v <= 8 * 1024),
    ("_setSnapshot, ~210 objects", "snapshot", "time", ms, "≤ 30 ms", lambda v: v <= 0.03),
    ("10,000 items: build", "10k", "build", ms, "≤ 1 s", lambda v: v <= 1),
    ("10,000 items: memory", "10k", "memory", mb, "≤ 150 MB", lambda v: v <= 150 * 2 ** 20),
    ("10,000 items: load", "10k", "load", ms, "≤ 2 s", lambda v: v <= 2),
    ("150,000 obstacles: load", "150k", "load", ms, "", None),
    ("150,000 obstacles: peak RSS", "150k", "peak", mb, "≤ 4 GB", lambda v: v <= 4 * 2 ** 30),
    ("first draw, 30-item cell", "first draw", "time", ms, "≤ baseline (+10 %)", None),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", choices=CASES)
    parser.add_argument("--baseline", help="the interpreter whose halvorn is the baseline (another checkout's "
                                               ".venv/bin/python); without it only this checkout is measured")
    parser.add_argument("--cpu", type=int, default=2)
    parser.add_argument("--skip-baseline", action="append", default=[],
                        help="a case not run with the baseline (too slow or too big there)")
    parser.add_argument("--timeout", type=float, default=900)
    args = parser.parse_args()
    if args.case:
        print(json.dumps(CASES[args.case]()))
        return
    print(f"load: {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f} on "
          f"{os.cpu_count()} cores; pinned to core {args.cpu}")
    results = {}
    for name in CASES:
        skip_base = args.baseline is None or name in args.skip_baseline
        base = {"error": "skipped"} if skip_base else run_case(args.baseline, name, args.cpu, args.timeout)
        this = run_case(sys.executable, name, args.cpu, args.timeout)
        if name == "first draw":  # one picture per process: the best of three, taken in turns
            for _ in range(2):
                if not skip_base:
                    base = best_of(base, run_case(args.baseline, name, args.cpu, args.timeout))
                this = best_of(this, run_case(sys.executable, name, args.cpu, args.timeout))
        results[name] = (base, this)
    print(f"{'':30s} {'baseline':>12s} {'this':>12s}  goal")
    for label, case, field, fmt, goal, met in ROWS:
        base, this = results[case]
        cells = [fmt(r[field]) if field in r else r.get("error", "?") for r in (base, this)]
        verdict = ""
        if field in this:
            if met is not None:
                verdict = "met" if met(this[field]) else "NOT met"
            elif case == "first draw" and field in base:
                verdict = "met" if this[field] <= base[field] * 1.1 else "NOT met"
        print(f"{label:30s} {cells[0]:>12s} {cells[1]:>12s}  {goal} {verdict}")
    print(f"load after: {os.getloadavg()[0]:.1f}")
    extra = {case: {k: v for k, v in r.items() if k in ("objects", "file", "obstacles", "elements")}
             for case, (_, r) in results.items()}
    print("sizes:", json.dumps(extra))


if __name__ == "__main__":
    main()
