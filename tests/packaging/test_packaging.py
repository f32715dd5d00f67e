"""The package as a user gets it: an sdist that a wheel can be built from, a build that refuses a
tree with nothing to compile, package walks that can import whatever they find, and metadata that
declares what the modules import."""
import email.parser
import importlib
import importlib.metadata
import json
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

REPOSITORY = Path(__file__).resolve().parents[2]
WALK_AND_IMPORT = """
import importlib, json, pkgutil, sys
before = set(sys.modules)
import halvorn, draxen
walked = []
for package in (halvorn, draxen):
    for info in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
        importlib.import_module(info.name)
        walked.append(info.name)
print(json.dumps({"walked": walked, "loaded": sorted(set(sys.modules) - before)}))
"""


@pytest.fixture(scope="module")
def walk():
    """What a walk of the installed packages finds, and every module importing all of it loads."""
    result = subprocess.run([sys.executable, "-c", WALK_AND_IMPORT], capture_output=True,
                            text=True, timeout=120, cwd="/")
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_a_package_walk_imports_every_module_it_finds(walk):
    compiled = {f"halvorn.{p.parent.name}" for p in (REPOSITORY / "src" / "halvorn").glob("*/module.cpp")}
    assert compiled <= set(walk["walked"])
    assert {"halvorn.constants", "draxen.api.math_pb2"} <= set(walk["walked"])


def _normalized(name):
    return re.sub(r"[-_.]+", "-", name).lower()


def _requirement_names(distribution):
    return {_normalized(re.match(r"[A-Za-z0-9_.-]+", r).group(0))
            for r in importlib.metadata.requires(distribution) or () if "extra ==" not in r}


def test_metadata_declares_every_distribution_the_modules_import(walk):
    declared, pending = set(), list(_requirement_names("halvorn"))
    while pending:  # with what the declared ones bring along
        name = pending.pop()
        if name not in declared:
            declared.add(name)
            try:
                pending += _requirement_names(name)
            except importlib.metadata.PackageNotFoundError:
                pass
    owners = importlib.metadata.packages_distributions()
    # Modules of no distribution pip can see (VTK from the system) cannot be declared.
    imported = {_normalized(d) for top in {m.split(".")[0] for m in walk["loaded"]} for d in owners.get(top, ())}
    assert imported - declared - {"halvorn"} == set()
    assert {"numpy", "pandas", "protobuf", "typeguard"} <= declared


def test_the_metadata_takes_the_version_of_the_package():
    import halvorn
    assert importlib.metadata.version("halvorn") == halvorn.__version__


def test_a_wheel_declares_the_table_reader(tmp_path):
    # The table loader imports pandas only when a table is read, so no import walk sees it. The
    # metadata a wheel of this tree gets, from the build backend's own hook (no compiling).
    result = subprocess.run(
        [sys.executable, "-c", "import sys; from setuptools import build_meta\n"
                               "print(build_meta.prepare_metadata_for_build_wheel(sys.argv[1]))", str(tmp_path)],
        cwd=REPOSITORY, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    folder = result.stdout.splitlines()[-1]
    metadata = email.parser.Parser().parsestr((tmp_path / folder / "METADATA").read_text())
    declared = {_normalized(re.match(r"[A-Za-z0-9_.-]+", r).group(0)) for r in metadata.get_all("Requires-Dist")}
    assert {"numpy", "pandas", "protobuf", "typeguard"} <= declared


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    out = tmp_path_factory.mktemp("sdist")
    result = subprocess.run([sys.executable, "setup.py", "-q", "egg_info", "--egg-base", str(out), "sdist", "-d", str(out)],
                            cwd=REPOSITORY, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    (archive,) = out.glob("*.tar.gz")
    with tarfile.open(archive) as tar:
        return {name.split("/", 1)[1] for name in tar.getnames() if "/" in name}


def _tracked(*patterns):
    return {str(p.relative_to(REPOSITORY)) for pattern in patterns for p in REPOSITORY.glob(pattern) if p.is_file()}


def test_the_sdist_holds_what_a_wheel_is_built_from(sdist):
    needed = _tracked("CMakeLists.txt", "setup.py", "pyproject.toml", "src/**/*.cpp", "src/**/*.h",
                      "proto/**/*.proto", "python/halvorn/*.pyi", "python/**/py.typed")
    # The preset models come in as package data, through python/halvorn/resources.
    needed |= {f"python/halvorn/{p}" for p in _tracked("resources/**/*") if not p.endswith("generate.py")}
    assert needed - sdist == set()
    assert "src/halvorn/pose/module.cpp" in sdist and "proto/draxen/api/math.proto" in sdist


def test_the_sdist_leaves_out_generated_and_built_files(sdist):
    assert [p for p in sdist if p.endswith("generate.py")] == []
    assert [p for p in sdist if re.search(r"\.so(\.|$)|_pb2\.pyi?$|\.pyc$", p)] == []


def test_a_tree_without_the_cpp_sources_refuses_to_build(tmp_path):
    for name in ("setup.py", "pyproject.toml", "README.md"):
        shutil.copy(REPOSITORY / name, tmp_path)
    shutil.copytree(REPOSITORY / "python", tmp_path / "python", symlinks=True,
                    ignore=shutil.ignore_patterns("*.so", "*.so.*", "*_pb2.py*", "__pycache__", "resources"))
    result = subprocess.run([sys.executable, "setup.py", "-q", "bdist_wheel", "-d", str(tmp_path / "dist")],
                            cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert result.returncode != 0
    assert "no src/halvorn/*/module.cpp" in result.stderr
    assert not (tmp_path / "dist").exists()
