#!/usr/bin/env bash
# Runs a command under a virtual X server of its own, which is stopped when the command ends.
# Xvfb picks a free display itself (-displayfd) and names it only once it accepts connections, so
# runs side by side cannot both take one display, as guesses from the outside (`xvfb-run -a`) can.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [argument ...]" >&2
  exit 2
fi

folder=$(mktemp -d)
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" >"$folder/log" 2>&1 &
server=$!
# Blocks until Xvfb writes the number; reads nothing if it exits first.
read -r number <"$folder/display" || true
if [ -z "${number:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$folder/log" >&2
  exit 1
fi

status=0
DISPLAY=":$number" "$@" || status=$?
exit $status
