#!/usr/bin/env bash
# Runs a Node benchmark of the real app, SCRIPT [build dir] [args...], on a display of its own
# (Xvfb when there is none) and in a D-Bus session of its own when there is none, as the app's
# end-to-end tests run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=$1
shift
build=$(cd "${1:-$root/build}" && pwd)
shift || true
run=(node "$script" "$build" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  run=(dbus-run-session -- "${run[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}")
fi
exec "${run[@]}"
