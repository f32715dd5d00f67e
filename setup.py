"""Builds the C++ tree with CMake; setuptools only places the result."""
import os
import shlex
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Every folder of src/halvorn with a module.cpp is one extension module.
MODULES = sorted(p.parent.name for p in (ROOT / "src" / "halvorn").glob("*/module.cpp"))
if not MODULES:
    # Without this, setuptools would quietly make a wheel of the Python files alone.
    raise SystemExit(f"halvorn: no src/halvorn/*/module.cpp under {ROOT}: this tree holds no C++ sources "
                     "to build the extension modules from")


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def run(self):
        ext_path = Path(self.get_ext_fullpath(self.extensions[0].name)).resolve()
        dest = ext_path.parent.parent  # the folder holding halvorn/ (build/lib..., or python/ when editable)
        # An editable install is the developer's tree: it keeps build/cmake (incremental, with the
        # tests and benchmarks). A wheel gets a folder of its own and builds only the package.
        developer = self.inplace or getattr(self, "editable_mode", False)
        default_dir = ROOT / "build" / "cmake" if developer else Path(self.build_temp).resolve() / "cmake"
        build_dir = Path(os.environ.get("HALVORN_CMAKE_BUILD_DIR", default_dir)).resolve()
        build_dir.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        config = os.environ.get("HALVORN_BUILD_TYPE", "Release")
        has_ninja = subprocess.call(["ninja", "--version"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL) == 0
        generator = ["-G", "Ninja"] if has_ninja and not (build_dir / "CMakeCache.txt").exists() else []
        extras = "ON" if developer else "OFF"
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                               f"-DCMAKE_BUILD_TYPE={config}", f"-DPython3_EXECUTABLE={sys.executable}",
                               f"-DHALVORN_PY_DEST={dest}", f"-DHALVORN_BUILD_TESTS={extras}",
                               f"-DHALVORN_BUILD_BENCH={extras}",
                               *shlex.split(os.environ.get("HALVORN_CMAKE_ARGS", ""))])
        subprocess.check_call(["cmake", "--build", str(build_dir), "-j", jobs])
        subprocess.check_call(["cmake", "--install", str(build_dir)])
        missing = [e.name for e in self.extensions if not Path(self.get_ext_fullpath(e.name)).exists()]
        if missing:
            raise RuntimeError(f"the CMake build in {build_dir} did not make {', '.join(missing)}")


setup(ext_modules=[CMakeExtension(f"halvorn.{m}") for m in MODULES], cmdclass={"build_ext": CMakeBuild})
