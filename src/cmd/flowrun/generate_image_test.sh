#!/bin/sh
# flowrun on the generate-image flow with a data folder of its own: the answer
# holds one 512 by 512 PNG, and each of the two data spaces one copy of it,
# readable by the owner's group only.
# Usage: generate_image_test.sh FLOWRUN SOURCE_DIR
set -eu
flowrun=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data
mkdir "$data"

out=$("$flowrun" "$src/src/flowmanager/testdata/flows/generate-image.orlune.gene.flow" \
  --input "a red sky" --fake-llm "$src/src/flowmanager/testdata/fake/generate-image.json" \
  --data-dir "$data")
answer=$(printf '%s\n' "$out" | grep '^{"answer":')
[ "$(printf '%s\n' "$answer" | wc -l)" -eq 1 ] || { echo "want one answer: $out"; exit 1; }
[ "$(printf '%s' "$answer" | grep -o '"type":"image"' | wc -l)" -eq 1 ] ||
  { echo "want one image part: $answer"; exit 1; }
printf '%s' "$answer" | sed 's/.*"data":"\([^"]*\)".*/\1/' | base64 -d >"$work/answer.png"
png=$(head -c 24 "$work/answer.png" | od -An -tx1 | tr -d ' \n')
# The signature, the header chunk, then width and height.
[ "$png" = "89504e470d0a1a0a0000000d4948445200000200""00000200" ] ||
  { echo "want a 512x512 PNG, header $png"; exit 1; }

[ "$(stat -c %a "$data/Gene")" = 750 ] || { echo "Gene folder mode"; exit 1; }
for space in notes photos; do
  folder="$data/Gene/$space/generated_images"
  for d in "$data/Gene/$space" "$folder"; do
    [ "$(stat -c %a "$d")" = 750 ] || { echo "mode of $d: $(stat -c %a "$d")"; exit 1; }
  done
  set -- "$folder"/sky-*.png
  [ $# -eq 1 ] && [ -f "$1" ] || { echo "want one copy in $folder: $(ls -la "$folder")"; exit 1; }
  [ "$(stat -c %a "$1")" = 640 ] || { echo "mode of $1: $(stat -c %a "$1")"; exit 1; }
  cmp -s "$1" "$work/answer.png" || { echo "copy $1 differs from the answer"; exit 1; }
done
echo ok
