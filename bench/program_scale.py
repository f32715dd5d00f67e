"""Times of loading many programs and of deleting a large one, to see how they grow.

(a) Project.load of a project file of N sleep programs, for N = 1,000 and 10,000;
(b) SleepRoutine construction in a project that already holds N programs (the name check);
(c) delete of a program sequence of N sleep children, for N = 10,000 and 100,000.

Run: bash scripts/with_display.sh .venv/bin/python bench/program_scale.py [N ...]
"""
import os
import sys
import tempfile
import time

from halvorn import constants
from halvorn.behavior import SequenceRoutine, SleepRoutine
from halvorn.project import Project


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def sleeps_file(folder, count):
    project = Project()
    programs = project.programs()
    for i in range(count):  # unattached while built: the name check sees no earlier program
        programs[f"sleep {i:06d}"] = SleepRoutine(project, f"sleep {i:06d}", duration_s=0.5)
    path = os.path.join(folder, f"sleeps{count}{constants.HV_PROJECT_FILE_EXT}")
    project.save(path)
    return path


def big_sequence(count):
    project = Project()
    main = SequenceRoutine(project, "main")
    children = main._behaviors()
    for i in range(count):  # appended directly: only the deletion is timed
        child = SleepRoutine(project, f"s{i}")
        child._parent = main
        children.append(child)
    project.addProgram(main)
    return main


def main(argv):
    loads = [int(a) for a in argv] or [1000, 10000]
    with tempfile.TemporaryDirectory() as folder:
        for count in loads:
            path = sleeps_file(folder, count)
            project = Project()
            print(f"load of {count:>7,} sleep programs: {timed(lambda: project.load(path)):8.3f} s")
            print(f"  one more sleep beside them:   {timed(lambda: SleepRoutine(project, 'extra')) * 1e3:8.3f} ms")
    for count in (10000, 100000):
        program = big_sequence(count)
        print(f"delete of a {count:>7,}-child sequence: {timed(program.delete):8.3f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
