#!/usr/bin/env bash
# Start-up of the real orlune binary, a fresh home folder each run, on a display of its own
# (Xvfb when there is none).
#   bench/startup.sh [--warm] [--genes N] [runs] [orlune binary]
# Without genes: the time from starting orlune to its MCP server "Default" answering an
# initialize request. With --genes N: N gene files in the home's genes folder, loaded by the
# app's own start-up path; the time until a tool of every file has answered a call, the CPU
# seconds the process spent until then, and its resident memory then and once the load has
# settled. Each file is the template gene with its
# "...Test" tools renamed "...NNNN" (same length), so every file is a module of its own bytes
# and offers tools of its own. Gene files need the built genes: scripts/build-genes <build dir>.
# Each run has a home of its own, its cache folder included, so the app meets every module for
# the first time; with --warm the runs share one cache folder, filled by a start before the
# first run, as on a machine that started the app before with the same genes.
# Without a D-Bus session (DBUS_SESSION_BUS_ADDRESS unset) the script runs itself again inside
# one of its own, as a desktop session has: with no bus, every bus lookup of the app forks
# dbus-launch, and each fork of a process that size, threads busy loading genes, costs the
# copy-on-write faults of all its memory (it tripled the start's wall time and CPU).
# In that session a keyring serves the Secret Service, unlocked as after a desktop login, its
# files in a throw-away folder: a keyring the bus starts on demand has no login collection
# and no display for its prompts, and its failing prompter would be measured with the app.
set -euo pipefail
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "${ORLUNE_BENCH_IN_BUS:-}" ] &&
  command -v dbus-run-session >/dev/null; then
  ORLUNE_BENCH_IN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
xvfb_pid=
app_pid=
waiter=
cleanup() {
  [ -n "$waiter" ] && kill "$waiter" 2>/dev/null
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "${ORLUNE_BENCH_IN_BUS:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  mkdir -m 700 "$work/keyring" "$work/keyring/run"
  keyring_env=(env HOME="$work/keyring" XDG_DATA_HOME="$work/keyring/data"
    XDG_RUNTIME_DIR="$work/keyring/run")
  printf bench | "${keyring_env[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "${keyring_env[@]}" gnome-keyring-daemon --start --components=secrets >/dev/null
fi
genes=0
warm=0
if [ "${1:-}" = "--warm" ]; then
  warm=1
  shift
fi
if [ "${1:-}" = "--genes" ]; then
  genes=$2
  shift 2
fi
runs=${1:-$([ "$genes" -gt 0 ] && echo 5 || echo 20)}
bin=${2:-$root/build/src/cmd/orlune/orlune}
build=${ORLUNE_BUILD_DIR:-$root/build}
port=${ORLUNE_BENCH_PORT:-42691}
url="http://127.0.0.1:$port/mcp"

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display and names it once it accepts clients: a fixed number can be
  # taken by another server, and on a loaded machine a server can take seconds to listen.
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$work/display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "startup.sh: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -1 "$work/display")
fi

# The gene files, made once and copied into each run's home.
if [ "$genes" -gt 0 ]; then
  template=${ORLUNE_GENES_DIR:-$build/genes}/template.wasm
  [ -f "$template" ] || { echo "startup.sh: $template is missing; run scripts/build-genes $build" >&2; exit 1; }
  mkdir -p "$work/modules" "$work/genes"
  for i in $(seq 0 $((genes - 1))); do
    n=$(printf '%04d' "$i")
    # The names are UTF-16 strings in the module's data: "Test" becomes the file's number.
    N=$n perl -0777 -pe 'my $u = join("", map { "$_\0" } split(//, $ENV{N})); s/T\0e\0s\0t\0/$u/g' \
      "$template" >"$work/modules/g$n.wasm"
    ORLUNE_GENES_DIR="$work/modules" "$build/src/serviceGenes/make_gene_file" \
      "$work/genes/g$n.orlune.gene" "g$n" "g$n"
  done
  fi

init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
session() {  # a new MCP session's id, once the server answers
  curl -s -D - -o /dev/null --max-time 1 -X POST "$url" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' -d "$init" 2>/dev/null |
    tr -d '\r' | awk -F': ' 'tolower($1) == "mcp-session-id" {print $2}'
}
ticks=$(getconf CLK_TCK)
cpu_seconds() {  # user + system time of the process, all its threads
  awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$1/stat"
}
rss_mib() {
  awk '/^VmRSS/ {printf "%d", $2 / 1024}' "/proc/$1/status"
}
alive() {
  kill -0 "$app_pid" 2>/dev/null || { echo "orlune exited early" >&2; exit 1; }
}

times=()
lines=()
cache_home=
[ "$warm" = 1 ] && cache_home="$work/cache"
# With --warm, run 0 fills the shared cache folder and is not counted.
for i in $(seq $((1 - warm)) "$runs"); do
  home="$work/home$i"
  mkdir -p "$home/Documents/Orlune"
  [ "$genes" -gt 0 ] && cp -R "$work/genes" "$home/Documents/Orlune/Genes"
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME= XDG_CACHE_HOME=$cache_home "$bin" --run-address "127.0.0.1:$port" >/dev/null 2>&1 &
  app_pid=$!
  if [ "$genes" -gt 0 ]; then
    node "$root/bench/startup_wait.mjs" "$url" "$genes" cryptoRandom &
    waiter=$!
    while kill -0 "$waiter" 2>/dev/null; do alive; sleep 0.01; done
    wait "$waiter"
    waiter=
  else
    until sid=$(session) && [ -n "$sid" ]; do alive; sleep 0.002; done
  fi
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  if [ "$i" = 0 ]; then
    kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
    app_pid=
    continue
  fi
  times+=("$ms")
  if [ "$genes" -gt 0 ]; then
    cpu=$(cpu_seconds "$app_pid")
    rss=$(rss_mib "$app_pid")
    # Settled: the process spends under a fifth of a core for half a second (the window may
    # keep repainting), or 20 s have passed.
    prev=$cpu
    for _ in $(seq 40); do
      sleep 0.5
      now=$(cpu_seconds "$app_pid")
      awk -v a="$prev" -v b="$now" 'BEGIN {exit !(b - a > 0.1)}' || break
      prev=$now
    done
    lines+=("run $i: every gene answered after $ms ms; CPU $cpu s; RSS $rss MiB then, $(rss_mib "$app_pid") MiB settled (CPU $now s)")
  fi
  kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
  app_pid=
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
if [ "$genes" -gt 0 ]; then
  printf '%s\n' "${lines[@]}"
  echo "start to every one of $genes genes answering over $runs$([ "$warm" = 1 ] && echo ' warm') runs (ms): min $(echo "$sorted" | head -1), median $median, max $(echo "$sorted" | tail -1)"
else
  echo "start to \"Default\" answering initialize over $runs runs (ms): min $(echo "$sorted" | head -1), median $median, max $(echo "$sorted" | tail -1)"
fi
