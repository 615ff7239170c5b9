#!/usr/bin/env bash
# The first paint of the secondary windows and of the main window's page switches, each run a
# fresh start of the app in a home of its own, on a display and D-Bus session of its own, as
# the window tests run. Prints each run's figures, then the median of every figure, with the
# machine's load.
#   bench/window_paint.sh [runs] [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=${2:-$root/build}
bin="$build/bench/window_paint"
[ -x "$bin" ] || { echo "window_paint: build the target window_paint first" >&2; exit 2; }
# shellcheck source=../scripts/window-tests.sh
source "$root/scripts/window-tests.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "load before: $(uptime)"
for ((i = 1; i <= runs; i++)); do
  ORLUNE_SOURCE_DIR="$root" window_test_display "$bin" 2>/dev/null | grep '_ms=' | tee -a "$out" |
    tr '\n' ' '
  echo
done
echo "load after: $(uptime)"
echo "median over $runs runs (ms from the open call to the first contentful paint):"
awk -F'_ms=' '{ v[$1] = v[$1] " " $2; order[$1] = order[$1] ? order[$1] : ++n; name[n] = $1 }
  END {
    for (i = 1; i <= n; i++) {
      k = name[i]; c = split(substr(v[k], 2), a, " ")
      for (x = 1; x <= c; x++) for (y = x + 1; y <= c; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
      m = c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
      printf "  %-26s %6.0f  (min %s, max %s)\n", k, m, a[1], a[c]
    }
  }' "$out"
