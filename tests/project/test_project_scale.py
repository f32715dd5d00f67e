"""A project file of many programs loads in time in proportion to its size.

The processor time of loading n programs and of loading eight times as many (the best of three
loads each, without the garbage collector): linear work takes about eight times as long, work in
the square of the count 64 times.
"""
import gc
import json
import time

from halvorn import constants
from halvorn.project import Project


def sleeps_file(folder, count):
    """A project file of count sleep programs, written without building them."""
    path = folder / f"sleeps{count}{constants.HV_PROJECT_FILE_EXT}"
    programs = {f"sleep {i:05d}": {"name": f"sleep {i:05d}", "sleepRoutine": {"durationS": 0.5}} for i in range(count)}
    path.write_text(json.dumps({"behaviors": programs}))
    return str(path)


def load_time(path):
    times = []
    for _ in range(3):
        project = Project()
        gc.disable()  # a collection walks every object alive, more of them for the bigger file
        try:
            start = time.process_time()
            project.load(path)
            times.append(time.process_time() - start)
        finally:
            gc.enable()
    return min(times), project


def test_many_programs_load_in_linear_time(tmp_path):
    small, _ = load_time(sleeps_file(tmp_path, 250))
    big, project = load_time(sleeps_file(tmp_path, 2000))
    assert len(project.programs()) == 2000 and len(project.behaviors()) == 2000
    assert big / small < 20, f"8 times the programs took {big / small:.1f} times as long"
