#!/bin/sh
# flowrun on a flow whose run must fail: five times out of five it ends with
# status 1 and the error line, not by a signal from a thread that outlived the
# run.
# Usage: fails_test.sh FLOWRUN FLOW_FILE ERROR [OPTION...]
set -u
flowrun=$1
flow=$2
error=$3
shift 3
for attempt in 1 2 3 4 5; do
  out=$("$flowrun" "$flow" --input go "$@" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || { echo "attempt $attempt: status $status, want 1: $out" | tail -c 2000; exit 1; }
  printf '%s\n' "$out" | grep -qxF "{\"error\":\"$error\"}" ||
    { echo "attempt $attempt: no error line: $out" | tail -c 2000; exit 1; }
done
