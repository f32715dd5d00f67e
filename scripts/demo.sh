#!/usr/bin/env bash
# Sets the machine up if needed, builds, then runs the demo under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
xvfb-run -a -s "-screen 0 1280x1024x24" .venv/bin/python examples/demo.py "$@"
