#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a built, importable halvorn in .venv: installs the Debian
# packages that are missing, makes the virtual environment and builds the package into it. Each step
# says what it does, and the build shows its own progress (CMake's configuration, then ninja's
# "[n/N]" lines) as it goes, so a long step never looks hung; its whole output is kept in
# build/setup.log.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf 'setup: %s\n' "$*"; }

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
  say "installing ${#missing[@]} of the ${#PACKAGES[@]} Debian packages it needs (apt-get): ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  say "the ${#PACKAGES[@]} Debian packages it needs are installed"
fi

# Debian's interpreter: the python3 first on PATH may be another one without these packages.
if [ ! -x .venv/bin/python ]; then
  say "making the virtual environment .venv (/usr/bin/python3 with Debian's packages)"
  /usr/bin/python3 -m venv --system-site-packages .venv
fi
# Everything comes from Debian: never reach for an index, never isolate the build.
printf '[global]\nno-index = true\nno-build-isolation = false\n' > .venv/pip.conf

mkdir -p build
log=build/setup.log
if [ -f build/cmake/CMakeCache.txt ]; then
  say "building halvorn (what changed since the last build)…"
else
  # A build from scratch (the tests and benchmarks too) takes 27 CPU-minutes (docs/packaging.md).
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  minutes=$(( (27 + jobs - 1) / jobs ))
  if [ "$minutes" -le 3 ]; then
    say "building halvorn (2–3 minutes)…"
  else
    say "building halvorn (about $minutes minutes with $jobs parallel jobs)…"
  fi
fi
# pip -v passes the build's output on line by line; of it, CMake's configuration and ninja's
# progress are shown (not the hundreds of lines of the install), and everything goes to the log.
set +e
.venv/bin/python -m pip install -v -e . 2>&1 | tee "$log" |
  grep --line-buffered -E '^ *(\[[0-9]+/[0-9]+\] |-- |ninja: )' |
  grep --line-buffered -v -E '^ *-- (Installing|Up-to-date|Set runtime path)' | sed -u 's/^ *//'
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  if grep -q '^ *FAILED: ' "$log"; then  # the compiler's or linker's own words
    echo "setup: the build failed (pip exited with $status); from $log:" >&2
    sed -n '/^ *FAILED: /,/^ *ninja: build stopped/p' "$log" | sed 's/^  //' | head -n 80 >&2
  else
    echo "setup: the build failed (pip exited with $status); the end of $log:" >&2
    grep -v -E '^ *-- (Installing|Up-to-date|Set runtime path)' "$log" | tail -n 40 >&2
  fi
  exit 1
fi
.venv/bin/python -c "import halvorn.pose" || { echo "setup: halvorn did not build (see $log)" >&2; exit 1; }
say "halvorn is built: run .venv/bin/python (scripts/with_display.sh for anything that renders)"
