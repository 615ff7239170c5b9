#!/usr/bin/env bash
# llmchat image against fakellm: the fixture's answer carries a PNG in Base64, and the file
# llmchat writes must be that PNG byte for byte; an answer with a URL (mistral's fixture) is
# printed and nothing is written. The key travels in the environment only.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: image_test.sh FAKELLM LLMCHAT SCRIPT.json PNG [openai|gemini|mistral]" >&2; exit 2; }
fakellm=$1 llmchat=$2 script=$3 png=$4 api=${5:-openai}
fail() { echo "llmchat image: $*" >&2; exit 1; }
. "$(dirname "$0")/fakellm_session.sh"
start_fakellm "$script"

if [ "$api" = gemini ]; then
  base="http://127.0.0.1:$port/v1beta" model=models/nano-banana
  key='\["X-Goog-Api-Key","sk-image"\]' path='/v1beta/models/nano-banana:generateContent'
  body='"imageConfig\":{\"aspectRatio\":\"16:9\",\"imageSize\":\"2K\"}'
else
  # The mistral client takes the service root; the compatible one its "/v1".
  version=/v1
  [ "$api" != mistral ] || version=""
  base="http://127.0.0.1:$port$version" model=gpt-image-1
  key='\["Authorization","Bearer sk-image"\]' path='/v1/images/generations'
  body='{\"prompt\":\"a quad\",\"model\":\"gpt-image-1\",\"n\":1,\"size\":\"1792x1024\"}'
fi
LLMCHAT_API_KEY=sk-image "$llmchat" image --api "$api" --base-url "$base" --model "$model" \
  --size 1792x1024 --out "$work/image.png" "a quad" >"$work/said" ||
  fail "llmchat failed: $(cat "$work/said")"
read -r -t 20 request <&3 || fail "no request"

if [ "$api" = mistral ]; then
  grep -qx "url: https://img.test/quad.png" "$work/said" || fail "output: $(cat "$work/said")"
  [ ! -e "$work/image.png" ] || fail "a file was written for a URL"
else
  cmp -s "$png" "$work/image.png" || fail "the saved file is not the fixture's PNG"
  grep -qx "saved: $work/image.png (image/png, $(stat -c %s "$png") bytes)" "$work/said" ||
    fail "output: $(cat "$work/said")"
fi
grep -qF "\"path\":\"$path\"" <<<"$request" || fail "request: $request"
grep -q "$key" <<<"$request" || fail "no key: $request"
[ "$(grep -o sk-image <<<"$request" | wc -l)" = 1 ] || fail "key outside its header: $request"
grep -qF "$body" <<<"$request" || fail "request body: $request"
echo "llmchat image: $api answer saved or shown"
