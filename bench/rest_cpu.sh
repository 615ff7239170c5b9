#!/usr/bin/env bash
# What the app costs at rest: the CPU of the orlune process and of every process it started
# (WebKit's web and network processes), with the start page shown and nothing happening, on a
# display and D-Bus session of its own as the window tests have (Xvfb, WebKit painting on the
# CPU). A fresh home each run; the app settles first, then two windows of SECONDS each: with
# the main window focused and left alone, and with the focus on another window.
#   bench/rest_cpu.sh [orlune binary] [seconds]
# Prints, per window, the cores each process used on average (CPU seconds / wall seconds) and
# their sum.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/src/cmd/orlune/orlune}")
seconds=${2:-30}
[ -x "$bin" ] || { echo "rest_cpu: no orlune binary at $bin" >&2; exit 2; }

if [ -z "${ORLUNE_REST_INSIDE:-}" ]; then
  # shellcheck source=../scripts/window-tests.sh
  source "$root/scripts/window-tests.sh"
  echo "load before: $(uptime)"
  ORLUNE_REST_INSIDE=1 window_test_display "$0" "$bin" "$seconds"
  echo "load after: $(uptime)"
  exit 0
fi

home=$(mktemp -d)
app=
other=
cleanup() {
  [ -n "$other" ] && kill "$other" 2>/dev/null
  if [ -n "$app" ]; then
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

HOME=$home "$bin" --run-mode http --run-address 127.0.0.1:0 >"$home/app.log" 2>&1 &
app=$!
xdotool search --sync --onlyvisible --name '^Orlune$' >/dev/null
# The start page's first counts, the welcome lines and the initial gene load are over by then.
sleep 15

# The process and everything it started, by pid.
tree() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v root="$1" '
    { pid = $1; line = $0; sub(/^[0-9]+ \(.*\) /, "", line); split(line, f, " "); parent[pid] = f[2] }
    END {
      keep[root] = 1
      for (grew = 1; grew;) {
        grew = 0
        for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; grew = 1 }
      }
      for (p in keep) printf "%s ", p
    }'
}

# utime + stime, in clock ticks, of each pid.
ticks() {
  local pid
  for pid in "$@"; do
    awk -v pid="$pid" '{ sub(/^.*\) /, ""); print pid, $12 + $13 }' "/proc/$pid/stat" 2>/dev/null ||
      echo "$pid 0"
  done
}

measure() {
  local label=$1 pids before after hz
  hz=$(getconf CLK_TCK)
  read -ra pids <<<"$(tree "$app")"
  before=$(ticks "${pids[@]}")
  sleep "$seconds"
  after=$(ticks "${pids[@]}")
  echo "$label ($seconds s):"
  join <(sort <<<"$before") <(sort <<<"$after") | while read -r pid b a; do
    echo "$(cat "/proc/$pid/comm" 2>/dev/null || echo "$pid") $b $a"
  done | awk -v hz="$hz" -v s="$seconds" '
    { used = ($3 - $2) / hz / s; t += used; printf "  %-22s %6.3f cores\n", $1, used }
    END { printf "  %-22s %6.3f cores\n", "all", t }'
}

xdotool search --onlyvisible --name '^Orlune$' windowfocus --sync >/dev/null
# The dots drift for 20 s after the window gets the focus or is used; at rest is after that.
sleep 25
measure "start page shown, focused, left alone"
xmessage -title rest-cpu-other "another window" &
other=$!
xdotool search --sync --onlyvisible --name '^rest-cpu-other$' windowfocus --sync >/dev/null
measure "start page shown, another window focused"
