#!/usr/bin/env bash
# The first paint of the secondary windows and of the main window's page switches, each run a
# fresh start of the app (bench/window_runs.sh). Prints each run's figures, then the median of
# every figure, with the machine's load.
#   bench/window_paint.sh [runs] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=window_runs.sh
source "$root/bench/window_runs.sh"
window_bench_runs window_paint "${1:-5}" "${2:-$root/build}" ms \
  "ms from the open call to the first contentful paint"
