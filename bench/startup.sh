#!/usr/bin/env bash
# Time from starting orlune to its MCP server "Default" answering an initialize request,
# with no genes, a fresh home folder each run, on a display of its own (Xvfb).
#   bench/startup.sh [runs] [orlune binary]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
bin=${2:-$root/build/src/cmd/orlune/orlune}
port=${ORLUNE_BENCH_PORT:-42691}
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:97
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; [ -e /tmp/.X11-unix/X97 ] && break; sleep 0.05; done
fi

init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
times=()
for i in $(seq "$runs"); do
  home="$work/home$i"
  mkdir -p "$home"
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME= "$bin" --run-address "127.0.0.1:$port" >/dev/null 2>&1 &
  app_pid=$!
  until curl -s -o /dev/null --max-time 1 -X POST "http://127.0.0.1:$port/mcp" \
      -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
      -d "$init"; do
    kill -0 "$app_pid" 2>/dev/null || { echo "orlune exited early" >&2; exit 1; }
    sleep 0.002
  done
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000000 )))
  kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
  app_pid=
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "start to \"Default\" answering initialize over $runs runs (ms): min $(echo "$sorted" | head -1), median $median, max $(echo "$sorted" | tail -1)"
