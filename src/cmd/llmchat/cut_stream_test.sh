#!/usr/bin/env bash
# llmchat against fakellm serving the cut-stream row of a dialect's wire table: a reply whose body
# ends before the dialect's end is an error, never a complete answer.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: cut_stream_test.sh FAKELLM LLMCHAT WIRE_CASES.json openai|anthropic|gemini|mistral" >&2; exit 2; }
fakellm=$1 llmchat=$2 table=$3 api=$4
fail() { echo "llmchat cut stream ($api): $*" >&2; exit 1; }
. "$(dirname "$0")/fakellm_session.sh"

node -e '
  const table = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const cut = table.cases.find((c) => c.want.error?.kind === "cut_short");
  if (!cut) process.exit(1);
  process.stdout.write(JSON.stringify({ routes: { [table.route]: [cut.reply] } }));
' "$table" >"$work/script.json" || fail "no cut-stream row in $table"
start_fakellm "$work/script.json"

case "$api" in
  openai) base="http://127.0.0.1:$port/v1" model=gpt-test ;;
  gemini) base="http://127.0.0.1:$port/v1beta" model=gemini-test ;;
  mistral) base="http://127.0.0.1:$port" model=mistral-test ;;
  *) base="http://127.0.0.1:$port" model=claude-test ;;
esac
status=0
LLMCHAT_API_KEY=sk-cut "$llmchat" --api "$api" --base-url "$base" --model "$model" "Say hello." \
  >"$work/chat" 2>"$work/err" || status=$?
[ "$status" -ne 0 ] || fail "a cut reply ended the chat as a success: $(cat "$work/chat")"
grep -qx 'finish_reason: error' "$work/chat" || fail "finish reason: $(cat "$work/chat")"
! grep -q '^reply:\|complete' "$work/chat" || fail "a partial answer was printed: $(cat "$work/chat")"
grep -qx 'llmchat: the reply was cut short' "$work/err" || fail "error: $(cat "$work/err")"
echo "llmchat cut stream ($api): an error, not an answer"
