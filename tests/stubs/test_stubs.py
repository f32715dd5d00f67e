"""The type stubs describe the compiled modules as they are: every compiled module has one, each
names what its module holds with the module's argument names, and a type checker accepts them and
sees the message types through them."""
import importlib
import os
import pkgutil
import re
import subprocess
import sys
from importlib.machinery import ExtensionFileLoader
from pathlib import Path

import pytest

import halvorn
from stub_check import check_stub, parse_stub

REPOSITORY = Path(__file__).resolve().parents[2]
COMPILED = sorted(info.name for info in pkgutil.iter_modules(halvorn.__path__)
                  if isinstance(importlib.util.find_spec(f"halvorn.{info.name}").loader, ExtensionFileLoader))


def stub_file(name):
    return Path(importlib.import_module(f"halvorn.{name}").__file__).with_name(f"{name}.pyi")


@pytest.fixture(scope="module")
def stubs():
    return {f"halvorn.{n}": stub_file(n).read_text() for n in COMPILED if stub_file(n).exists()}


@pytest.fixture(scope="module")
def parsed(stubs):
    return {name: parse_stub(text) for name, text in stubs.items()}


def test_every_compiled_module_has_a_stub():
    assert "pose" in COMPILED and "visual" in COMPILED
    assert [n for n in COMPILED if not stub_file(n).exists()] == []


@pytest.mark.parametrize("name", COMPILED)
def test_stub_names_what_the_module_holds(name, stubs, parsed):
    module = importlib.import_module(f"halvorn.{name}")
    assert check_stub(module, stubs[module.__name__], parsed.items()) == []


# Edits of real stubs that make them wrong, and the one difference each must give.
@pytest.mark.parametrize("module, old, new, problem", [
    ("pose", '    def inverse(self) -> "Pose": ...\n',
     '    def inverse(self) -> "Pose": ...\n    def invert(self) -> "Pose": ...\n',
     "halvorn.pose.Pose.invert: in the stub, not at run time"),
    ("pose", "def euler2orientation(", "def compose(a: Pose, b: Pose) -> Pose: ...\ndef euler2orientation(",
     "halvorn.pose.compose: in the stub, not at run time"),
    ("pose", "    def toVector(self) -> np.ndarray: ...\n", "",
     "halvorn.pose.Pose.toVector: at run time, missing from the stub"),
    ("pose", "def setPosition(self, xyz: ArrayLike)", "def setPosition(self, position: ArrayLike)",
     "halvorn.pose.Pose.setPosition: arguments (self, position) in the stub, (self, xyz) at run time"),
    ("pose", 'axes: str = "xyz"', "axes: str",
     "halvorn.pose.euler2orientation: arguments (u, axes) in the stub, (u, axes=...) at run time"),
    ("pose", "    @staticmethod\n    def CreateFromVector", "    def CreateFromVector",
     "halvorn.pose.Pose.CreateFromVector: a static method at run time, a method in the stub"),
    ("pose", "    _pos_xyz: np.ndarray\n", "    @property\n    def _pos_xyz(self) -> np.ndarray: ...\n",
     "halvorn.pose.Pose._pos_xyz: writable at run time, read-only in the stub"),
    ("visual", "    @property\n    def _actor(self) -> vtkProp3D: ...\n", "    _actor: vtkProp3D\n",
     "halvorn.visual.VisualElement._actor: read-only at run time, writable in the stub (use @property)"),
    ("visual", "class VisualCoordinate(VisualElement):", "class VisualCoordinate:",
     "halvorn.visual.VisualCoordinate: bases [] in the stub, ['VisualElement'] at run time"),
    ("material", "coat_ior: float = 2.0", "coat_index: float = 2.0",
     "halvorn.material.Material.__init__: arguments ['self', 'name', 'base_rgb', 'metallic_coefficient', "
     "'roughness_coefficient', 'coat_strength', 'coat_roughness', 'coat_rgb', 'base_ior', 'coat_index', "
     "'transparency'] in the stub, fields ['self', 'name', 'base_rgb', 'metallic_coefficient', "
     "'roughness_coefficient', 'coat_strength', 'coat_roughness', 'coat_rgb', 'base_ior', 'coat_ior', "
     "'transparency'] at run time"),
    ("dynamics", "    def _setConfig(self, config: dynamics_pb2.Body, mesh_file_path: Union[str, PathLike[str]],",
     "    def _setConfig(self, config: dynamics_pb2.Body, mesh_file_path: Union[str, PathLike[str]] = ...,",
     "halvorn.dynamics._Body._setConfig: arguments (self, config, mesh_file_path=..., materials=...) in the stub, "
     "(self, config, mesh_file_path, materials=...) at run time"),
    ("robot", "def setPositions(self, positions: ArrayLike, sync_effector: bool = True)",
     "def setPositions(self, positions: ArrayLike, sync_effector: int = True)",
     "halvorn.robot.Robot.setPositions: argument sync_effector is int in the stub, bool at run time"),
    ("tool", "    def getToolPose(self) -> Pose: ...", "    def getToolPose(self) -> tool_pb2.ToolFrame: ...",
     "halvorn.tool.ToolFrame.getToolPose: returns draxen.api.tool_pb2.ToolFrame in the stub, halvorn.pose.Pose "
     "at run time"),
    ("workspace", "    def getRobot(self, name: str) -> Robot: ...", "    def getRobot(self, name: Any) -> Robot: ...",
     "halvorn.workspace.Workspace.getRobot: argument name is object in the stub, str at run time"),
    ("probability", "    def value(self) -> np.ndarray: ...", "    def value(self) -> float: ...",
     "halvorn.probability.Deterministic.value: is float in the stub, numpy.ndarray at run time"),
])
def test_a_stub_that_drifts_is_caught(module, old, new, problem, stubs, parsed):
    text = stubs[f"halvorn.{module}"]
    assert old in text
    assert check_stub(importlib.import_module(f"halvorn.{module}"), text.replace(old, new, 1), parsed.items()) == [problem]


# Uses of the stubs; a line ending in "# error" is one a type checker must refuse.
CLIENT = '''\
from pathlib import Path

from halvorn.dynamics import _Chain, _Joint
from halvorn.pose import Pose
from halvorn.project import Project
from halvorn.visual import VisualCoordinate

pose: Pose = Pose() @ Pose().inverse()
name: str = _Joint()._getConfig().name
count: int = len(_Chain()._getConfig().bodies)
wrong: int = _Joint()._getConfig().name  # error
VisualCoordinate()._actor = None  # error
Pose().invert()  # error
Project().save(Path("cell.zpj"))
_Chain(mesh_file_path=Path(".")).load(file="arm.zdf")
Project().load(5)  # error
'''


def test_mypy_accepts_the_stubs_and_checks_their_users(tmp_path):
    pytest.importorskip("mypy")
    client = tmp_path / "client.py"
    client.write_text(CLIENT)
    messages = sorted(Path(importlib.import_module("draxen.api").__file__).parent.glob("*_pb2.pyi"))
    assert messages
    # Silent about the Python modules the stubs import: this checks the stubs and what they say.
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(REPOSITORY / "pyproject.toml"), "--cache-dir",
         str(tmp_path / "cache"), "--no-error-summary", "--follow-imports=silent",
         *map(str, [stub_file(n) for n in COMPILED] + messages), "client.py"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.returncode in (0, 1), result.stderr
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [e for e in errors if not e.startswith("client.py:")] == [], result.stdout
    flagged = sorted(int(re.match(r".*?:(\d+):", e).group(1)) for e in errors)
    marked = [i for i, line in enumerate(CLIENT.splitlines(), 1) if line.endswith("# error")]
    assert flagged == marked, result.stdout


def compiled_signatures():
    """(where, signature line) of every compiled function, method and property of the package."""
    for name in COMPILED:
        module = importlib.import_module(f"halvorn.{name}")
        members = [(k, v) for k, v in vars(module).items() if getattr(v, "__module__", None) == module.__name__]
        for key, value in members:
            inner = list(vars(value).items()) if isinstance(value, type) else [("", value)]
            for member, function in inner:
                parts = {id(p): p for p in (getattr(function, a, None) for a in ("fget", "fset", "__func__")) if p}
                for part in parts.values() or [function]:
                    doc = getattr(part, "__doc__", None)
                    if isinstance(doc, str):
                        for line in doc.splitlines():
                            if re.match(r"(\d+\. )?\w+\(.*\) -> ", line):
                                yield f"{module.__name__}.{key}.{member}", line


def test_defaults_read_as_written():
    # A default shown by its repr would read `<halvorn.pose.Pose object at 0x...>`.
    assert [(where, line) for where, line in compiled_signatures() if " object at 0x" in line] == []


@pytest.mark.parametrize("module, path, signature", [
    ("robot", "Robot.setPositions", "setPositions(self: halvorn.robot.Robot, positions: numpy.typing.ArrayLike, "
                                    "sync_effector: bool = True) -> None"),
    ("tool", "ToolFrame.getToolPose", "getToolPose(self: halvorn.tool.ToolFrame) -> halvorn.pose.Pose"),
    ("workspace", "Workspace.getRobot",
     "getRobot(self: halvorn.workspace.Workspace, name: str) -> halvorn.robot.Robot"),
    ("project", "Project.load", "load(self: halvorn.project.Project, file: Union[str, os.PathLike[str]]) -> None"),
    ("behavior", "GotoTargetPositions.__init__",
     "__init__(self: halvorn.behavior.GotoTargetPositions, project: halvorn.project.Project, name: str, robot: str = '', tool: str = '', "
     "disable_collision_checking: bool = False, interpolation: halvorn.behavior.InterpolationType = "
     "InterpolationType.JOINT, ranking: halvorn.behavior.RankingStrategy = RankingStrategy.MINIMUM_TIME, "
     "num_proposals: int = 250, motion_limits: str = '', termination: halvorn.behavior.TerminationCriteria = "
     "TerminationCriteria(), target_generators: List[str] = ['']) -> None"),
])
def test_help_names_real_types(module, path, signature):
    function = importlib.import_module(f"halvorn.{module}")
    for part in path.split("."):
        function = getattr(function, part)
    assert function.__doc__.splitlines()[0] == signature
