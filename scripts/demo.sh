#!/usr/bin/env bash
# Sets the machine up if needed, builds, then runs the demo under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/with_display.sh .venv/bin/python examples/demo.py "$@"
