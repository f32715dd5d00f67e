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
command=""
trap stop_server EXIT
# A signal stops the command too, then the server: bash would otherwise wait for the command first.
stop() {
  [ -z "$command" ] || kill -"$1" "$command" 2>/dev/null || true
  exit "$2"
}
trap 'stop INT 130' INT
trap 'stop TERM 143' TERM
trap 'stop HUP 129' HUP

mkfifo "$folder/display"
# -noreset: by default the server resets when its last client leaves, and refuses connections
# meanwhile; a display probe that connects and leaves just before VTK connects would then see VTK
# abort ("bad X server connection").
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$folder/display" >"$folder/log" 2>&1 &
server=$!
# Blocks until Xvfb writes the number; reads nothing if it exits first.
read -r number <"$folder/display" || true
if [ -z "${number:-}" ]; then
  echo "Xvfb did not start:" >&2
  cat "$folder/log" >&2
  exit 1
fi

# In the background so that the traps run at once; 0<&0 keeps the caller's input.
DISPLAY=":$number" "$@" 0<&0 &
command=$!
status=0
wait "$command" || status=$?
command=""
exit $status
