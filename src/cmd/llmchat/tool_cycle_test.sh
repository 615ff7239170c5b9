#!/usr/bin/env bash
# llmchat against fakellm through a two-turn tool cycle: the model asks for "add", llmchat answers
# with the result, the model's answer ends the chat. The key travels in the environment only.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: tool_cycle_test.sh FAKELLM LLMCHAT SCRIPT.json [openai|anthropic|gemini|mistral]" >&2; exit 2; }
fakellm=$1 llmchat=$2 script=$3 api=${4:-openai}
fail() { echo "llmchat tool cycle: $*" >&2; exit 1; }
. "$(dirname "$0")/fakellm_session.sh"
start_fakellm "$script"

if [ "$api" = openai ]; then
  base="http://127.0.0.1:$port/v1" model=gpt-test usage='"completion_tokens":5,"prompt_tokens":40,"total_tokens":45'
  key='\["Authorization","Bearer sk-cycle"\]'
  result='\"role\":\"tool\",\"content\":\"{\\\"sum\\\":5}\",\"name\":\"add\",\"tool_call_id\":\"call_add\"'
elif [ "$api" = mistral ]; then
  base="http://127.0.0.1:$port" model=mistral-test usage='"completion_tokens":5,"prompt_tokens":40,"total_tokens":45'
  key='\["Authorization","Bearer sk-cycle"\]'
  result='\"role\":\"tool\",\"content\":\"{\\\"sum\\\":5}\",\"name\":\"add\",\"tool_call_id\":\"call_add\"'
elif [ "$api" = gemini ]; then
  # The key goes in its header only, never in the address.
  base="http://127.0.0.1:$port/v1beta" model=models/gemini-test usage='"completion_tokens":5,"prompt_tokens":40,"total_tokens":45'
  key='\["X-Goog-Api-Key","sk-cycle"\]'
  result='{\"functionCall\":{\"args\":{\"a\":2,\"b\":3},\"name\":\"add\"},\"thoughtSignature\":\"c2lnLTE=\"}]},{\"role\":\"user\",\"parts\":[{\"functionResponse\":{\"name\":\"add\",\"response\":{\"result\":{\"sum\":5}}}}]}'
else
  base="http://127.0.0.1:$port" model=claude-test usage='"completion_tokens":6,"prompt_tokens":80,"total_tokens":86'
  key='\["X-Api-Key","sk-cycle"\]'
  result='{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_01\",\"content\":\"{\\\"sum\\\":5}\"}'
fi
LLMCHAT_API_KEY=sk-cycle "$llmchat" --api "$api" --base-url "$base" \
  --model "$model" "What is 2 plus 3?" >"$work/chat" || fail "llmchat failed: $(cat "$work/chat")"
read -r -t 20 first <&3 || fail "no first request"
read -r -t 20 second <&3 || fail "no second request"

want=$'tool_call: add {"a":2,"b":3}\nfinish_reason: tool_calls'
grep -qF "$want" "$work/chat" || fail "first turn: $(cat "$work/chat")"
grep -qx 'reply: The sum is 5.' "$work/chat" || fail "no answer: $(cat "$work/chat")"
[ "$(grep -c '^finish_reason:' "$work/chat")" = 2 ] || fail "turns: $(cat "$work/chat")"
[ "$(tail -n 2 "$work/chat" | head -n 1)" = "finish_reason: complete" ] || fail "last turn: $(cat "$work/chat")"
grep -q "\"usage\":{$usage}" "$work/chat" ||
  fail "no usage: $(cat "$work/chat")"

for line in "$first" "$second"; do
  grep -q "$key" <<<"$line" || fail "no key: $line"
  [ "$(grep -o sk-cycle <<<"$line" | wc -l)" = 1 ] || fail "key outside its header: $line"
done
# The second request answers the call with the tool's result.
grep -qF "$result" <<<"$second" ||
  fail "second request: $second"
echo "llmchat tool cycle: call, result, answer"
