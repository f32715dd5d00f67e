#!/usr/bin/env bash
# Sets the machine up if needed, builds, then runs every test: GoogleTest on the core and pytest on
# the Python API (under a virtual X server, since VTK needs one to render).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
status=0
echo "== core tests (GoogleTest)"
build/cmake/halvorn_core_tests --gtest_brief=1 || status=1
echo "== Python tests (pytest)"
bash scripts/with_display.sh .venv/bin/python -m pytest -q "$@" || status=1
exit $status
