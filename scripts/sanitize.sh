#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer into a virtual environment
# of its own (build/asan-venv, built in build/asan), then runs GoogleTest and pytest under them.
# Arguments go to pytest. docs/sanitizers.md explains the settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

if [ ! -x build/asan-venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages build/asan-venv
fi
printf '[global]\nno-index = true\nno-build-isolation = false\n' > build/asan-venv/pip.conf
HALVORN_CMAKE_BUILD_DIR=build/asan HALVORN_BUILD_TYPE=Debug \
  HALVORN_CMAKE_ARGS="-DHALVORN_SANITIZE=ON -DHALVORN_BUILD_TESTS=ON" \
  build/asan-venv/bin/python -m pip install -q . 2>&1 | grep -v -E '^(DEPRECATION|  )' || true

status=0
echo "== core tests (GoogleTest) under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/asan/halvorn_core_tests --gtest_brief=1 || status=1
echo "== Python tests (pytest) under ASan + UBSan"
# The sanitizer runtime must come first in the process, and libstdc++ with it, or the first C++
# exception aborts. The interpreter itself is not instrumented and keeps memory that it never frees.
PYTHONMALLOC=malloc \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bash scripts/with_display.sh build/asan-venv/bin/python -m pytest -q -p no:cacheprovider "$@" || status=1
exit $status
