#!/usr/bin/env bash
# Large flows opened in the Studio from "All files" beside another window
# (bench/studio_open.cpp), each run a fresh start of the app (bench/window_runs.sh). Prints
# each run's figures, then the median of every figure, with the machine's load.
#   bench/studio_open.sh [runs] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=window_runs.sh
source "$root/bench/window_runs.sh"
window_bench_runs studio_open "${1:-5}" "${2:-$root/build}" 'ms|mib' \
  "ms, or MiB of the web process"
