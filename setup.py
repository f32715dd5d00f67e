"""Builds the C++ tree with CMake; setuptools only places the result."""
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Every folder of src/halvorn with a module.cpp is one extension module.
MODULES = sorted(p.parent.name for p in (ROOT / "src" / "halvorn").glob("*/module.cpp"))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def run(self):
        ext_path = Path(self.get_ext_fullpath(self.extensions[0].name)).resolve()
        dest = ext_path.parent.parent  # the folder holding halvorn/ (build/lib..., or python/ when editable)
        build_dir = Path(os.environ.get("HALVORN_CMAKE_BUILD_DIR", ROOT / "build" / "cmake")).resolve()
        build_dir.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
        config = os.environ.get("HALVORN_BUILD_TYPE", "Release")
        has_ninja = subprocess.call(["ninja", "--version"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL) == 0
        generator = ["-G", "Ninja"] if has_ninja and not (build_dir / "CMakeCache.txt").exists() else []
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                               f"-DCMAKE_BUILD_TYPE={config}", f"-DPython3_EXECUTABLE={sys.executable}",
                               f"-DHALVORN_PY_DEST={dest}"])
        subprocess.check_call(["cmake", "--build", str(build_dir), "-j", jobs])
        subprocess.check_call(["cmake", "--install", str(build_dir)])


setup(ext_modules=[CMakeExtension(f"halvorn.{m}") for m in MODULES], cmdclass={"build_ext": CMakeBuild})
