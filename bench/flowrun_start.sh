#!/usr/bin/env bash
# The cost of a short flowrun run, start to exit: the greeting flow on one input, which runs
# no model and no gene, so what it measures is mostly loading the program.
#   bench/flowrun_start.sh [runs] [flowrun binary]
# Prints the wall time per run (min, median, max), the CPU time per run and the number of
# shared libraries the program loads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-100}
bin=${2:-$root/build/src/cmd/flowrun/flowrun}
flow=$root/src/flowmanager/testdata/flows/greeting.orlune.gene.flow

"$bin" "$flow" --input Ada | grep -q '"answer"' || { echo "flowrun_start: $bin gave no answer" >&2; exit 1; }
# The user and system seconds of the shell's finished children, from its own account (taken in
# this shell: a subshell would count only its own children).
account=$(mktemp)
trap 'rm -f "$account"' EXIT
children_cpu() {
  tail -1 "$account" | awk '{for (i = 1; i <= 2; i++) {split($i, t, "m"); sub("s", "", t[2]); s += t[1] * 60 + t[2]} print s}'
}
times >"$account"
cpu_before=$(children_cpu)
times=()
for _ in $(seq "$runs"); do
  start=${EPOCHREALTIME/./}
  "$bin" "$flow" --input Ada >/dev/null
  end=${EPOCHREALTIME/./}
  times+=($((end - start)))
done
times >"$account"
cpu_after=$(children_cpu)
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
ms() { awk '{printf "%.1f", $1 / 1000}'; }
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' | ms)
echo "flowrun start to exit over $runs runs (ms): min $(echo "$sorted" | head -1 | ms), median $median, max $(echo "$sorted" | tail -1 | ms)"
awk -v a="$cpu_before" -v b="$cpu_after" -v n="$runs" 'BEGIN {printf "CPU per run: %.1f ms\n", (b - a) * 1000 / n}'
echo "shared libraries loaded: $(ldd "$bin" | grep -c '=>')"
