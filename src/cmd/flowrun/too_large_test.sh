#!/bin/sh
# flowrun refuses flow files past the bounds at once, with status 1 and the error line: a
# file of 100 000 blocks (7 MB) and a file past the size bound (sparse: no disk is used).
# Usage: too_large_test.sh FLOWRUN
set -u
flowrun=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

awk 'BEGIN {
  printf "{\"name\": \"Wide\", \"description\": \"\", \"version\": \"1\", \"blocks\": ["
  for (i = 1; i <= 100000; i++)
    printf "%s{\"name\": \"b%d\", \"description\": \"\", \"type\": \"Input Channel Block\", \"parameters\": null}", (i > 1 ? ", " : ""), i
  printf "], \"connections\": []}"
}' >"$dir/wide.orlune.gene.flow"
truncate -s $((64 * 1024 * 1024 + 1)) "$dir/huge.orlune.gene.flow"

status=0
check() {  # FILE ERROR
  out=$(timeout 20 "$flowrun" "$1" --input go 2>&1)
  code=$?
  if [ "$code" -ne 1 ] || ! printf '%s\n' "$out" | grep -qxF "{\"error\":\"$2\"}"; then
    echo "$1: status $code, want 1 and {\"error\":\"$2\"}: $(printf '%s' "$out" | tail -c 2000)"
    status=1
  fi
}
check "$dir/wide.orlune.gene.flow" "failed to unmarshal flow from string: flow holds more than 5000 blocks"
check "$dir/huge.orlune.gene.flow" "read $dir/huge.orlune.gene.flow: larger than 67108864 bytes"
exit $status
