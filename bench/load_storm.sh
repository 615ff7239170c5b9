#!/usr/bin/env bash
# Load storms against the real orlune binary and the memory it keeps after each
# (bench/load_storm.mjs says what a storm is), on a display of its own (Xvfb when there is none)
# and in a D-Bus session of its own when there is none, as the app's end-to-end tests run.
#   bench/load_storm.sh [build dir] [rounds] [sessions] [calls]   (default: build, 3, 64, 4)
# Needs orlune, make_gene_file and the genes: scripts/build-genes <build dir>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
run=(node "$root/bench/load_storm.mjs" "$build" "$@")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  run=(dbus-run-session -- "${run[@]}")
fi
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${run[@]}")
fi
exec "${run[@]}"
