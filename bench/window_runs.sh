# Sourced by the window benchmarks (bench/window_paint.sh, bench/studio_open.sh): runs a
# benchmark program of the build RUNS times, each a fresh start of the app in a home of its
# own, on a display and D-Bus session of its own, as the window tests run. Prints each run's
# figures (the program's lines NAME=VALUE whose NAME ends in one of UNITS), then the median,
# least and most of every figure over the runs, with the machine's load.
#   window_bench_runs PROGRAM RUNS BUILD UNITS HEADING
window_bench_runs() {
  local program=$1 runs=$2 build=$3 units=$4 heading=$5
  local root bin out
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  bin="$build/bench/$program"
  [ -x "$bin" ] || { echo "$program: build the target $program first" >&2; return 2; }
  # shellcheck source=../scripts/window-tests.sh
  source "$root/scripts/window-tests.sh"
  out=$(mktemp)
  echo "load before: $(uptime)"
  for ((i = 1; i <= runs; i++)); do
    ORLUNE_SOURCE_DIR="$root" window_test_display "$bin" 2>/dev/null | grep -E "_($units)=" |
      tee -a "$out" | tr '\n' ' '
    echo
  done
  echo "load after: $(uptime)"
  echo "median over $runs runs ($heading):"
  awk -F'=' '{ v[$1] = v[$1] " " $2; order[$1] = order[$1] ? order[$1] : ++n; name[n] = $1 }
    END {
      for (i = 1; i <= n; i++) {
        k = name[i]; c = split(substr(v[k], 2), a, " ")
        for (x = 1; x <= c; x++) for (y = x + 1; y <= c; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
        m = c % 2 ? a[(c + 1) / 2] : (a[c / 2] + a[c / 2 + 1]) / 2
        printf "  %-36s %6.0f  (min %s, max %s)\n", k, m, a[1], a[c]
      }
    }' "$out"
  rm -f "$out"
}
