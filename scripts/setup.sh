#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a built, importable halvorn in .venv: installs the Debian
# packages that are missing, makes the virtual environment and builds the package into it.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build
  libeigen3-dev pybind11-dev python3-pybind11
  libprotobuf-dev protobuf-compiler python3-protobuf
  libvtk9-dev python3-vtk9
  libturbojpeg0-dev
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel
  python3-numpy python3-pandas python3-typeguard python3-transforms3d python3-pytest python3-mypy
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's interpreter: the python3 first on PATH may be another one without these packages.
if [ ! -x .venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages .venv
fi
# Everything comes from Debian: never reach for an index, never isolate the build.
printf '[global]\nno-index = true\nno-build-isolation = false\n' > .venv/pip.conf
.venv/bin/python -m pip install -q -e . 2>&1 | grep -v -E '^(DEPRECATION|  )' || true
.venv/bin/python -c "import halvorn.pose" || { echo "halvorn did not build" >&2; exit 1; }
