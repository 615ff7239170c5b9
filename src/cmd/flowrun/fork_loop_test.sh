#!/bin/sh
# flowrun on a flow whose loop forks at every turn: the run is refused when it
# would pass its thread bound, and flowrun ends with status 1 and that error,
# not by a signal from a thread that outlived the run.
# Usage: fork_loop_test.sh FLOWRUN SOURCE_DIR
set -u
flowrun=$1
src=$2
for attempt in 1 2 3 4 5; do
  out=$("$flowrun" "$src/src/flowmanager/testdata/flows/fork-loop.orlune.gene.flow" --input go 2>&1)
  status=$?
  [ "$status" -eq 1 ] || { echo "attempt $attempt: status $status, want 1: $out" | tail -c 2000; exit 1; }
  printf '%s\n' "$out" | grep -q '"error":"flow Fork loop would run more than 256 threads at once: a fork in a loop?"' ||
    { echo "attempt $attempt: no error line: $out" | tail -c 2000; exit 1; }
done
