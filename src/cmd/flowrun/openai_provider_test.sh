#!/usr/bin/env bash
# flowrun on the greeting LLM flow with its provider of the "openai" type pointed at fakellm: the
# model's streamed greeting is the answer, and the request carries the key of FLOWRUN_API_KEY.
# Usage: openai_provider_test.sh FAKELLM FLOWRUN SOURCE_DIR
set -euo pipefail
fakellm=$1 flowrun=$2 src=$3
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "flowrun openai provider: $*" >&2; exit 1; }

cat >"$work/script.json" <<'JSON'
{"routes": {"POST /v1/chat/completions": [{"events": [
  {"data": {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-test",
            "choices": [{"index": 0, "delta": {"role": "assistant", "content": "Hello, "}, "finish_reason": null}]}},
  {"data": {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-test",
            "choices": [{"index": 0, "delta": {"content": "Ada!"}, "finish_reason": "stop"}]}},
  {"data": {"id": "c1", "object": "chat.completion.chunk", "created": 1, "model": "gpt-test", "choices": [],
            "usage": {"prompt_tokens": 20, "completion_tokens": 3, "total_tokens": 23}}},
  {"data": "[DONE]"}]}]}}
JSON
mkfifo "$work/requests"
"$fakellm" "$work/script.json" >"$work/requests" &
pid=$!
exec 3<"$work/requests"
read -r -t 20 port <&3 || fail "fakellm printed no port"

sed "s|http://127.0.0.1:9/v1|http://127.0.0.1:$port/v1|" \
  "$src/src/flowmanager/testdata/flows/greeting-llm.orlune.gene.flow" >"$work/greeting.orlune.gene.flow"
FLOWRUN_API_KEY=sk-flowrun "$flowrun" "$work/greeting.orlune.gene.flow" --input Ada >"$work/out" ||
  fail "flowrun failed: $(cat "$work/out")"
grep -q '^{"answer":{"text":"Hello, Ada!"' "$work/out" || fail "answer: $(cat "$work/out")"
read -r -t 20 request <&3 || fail "no request"
grep -qF '["Authorization","Bearer sk-flowrun"]' <<<"$request" || fail "key: $request"
grep -qF '\"role\":\"user\",\"content\":\"Ada\"' <<<"$request" || fail "question: $request"
echo "flowrun openai provider: the model's greeting"
