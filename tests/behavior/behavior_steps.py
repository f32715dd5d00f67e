"""Behaviours that tests tick: a user's own step and a behaviour that finishes on every tick."""
from draxen.api import common_pb2

from halvorn.behavior import Action, Behavior

RUNNING, SUCCESS, FAILURE = common_pb2.RUNNING, common_pb2.SUCCESS, common_pb2.FAILURE


def status(code, message=""):
    return common_pb2.Status(code=code, message=message)


class Step(Action):
    """A user's own step: each update returns the next of its scripted statuses (codes or
    Status objects, or an exception to raise), and every hook call is recorded."""

    def __init__(self, project, name, script=()):
        super().__init__(project=project, name=name)
        self.script = list(script)
        self.calls = []
        self.returned = []

    def _onStart(self):
        self.calls.append("start")

    def _onUpdate(self):
        self.calls.append("update")
        item = self.script.pop(0)
        if isinstance(item, BaseException):
            raise item
        result = item if isinstance(item, common_pb2.Status) else status(item)
        self.returned.append(result)
        return result

    def _onStop(self, status):
        self.calls.append(("stop", status))


class Instant(Behavior):
    """A behaviour whose every tick ends at once with the next scripted status."""

    def __init__(self, project, name, script=()):
        super().__init__(project=project, name=name)
        self.script = [s if isinstance(s, common_pb2.Status) else status(s) for s in script]
        self.ticks = 0

    def _tick(self):
        self.ticks += 1
        return self.script.pop(0)


def codes(statuses):
    return [common_pb2.StatusCode.Name(s.code) for s in statuses]


def tick_codes(behavior, ticks):
    """The code of each of so many ticks, read at once: an action edits its statuses in place."""
    return [common_pb2.StatusCode.Name(behavior._tick().code) for _ in range(ticks)]
