# Sourced by the llmchat test scripts: a work folder removed at exit, and
# start_fakellm SCRIPT.json, which runs fakellm on the script, sets `port` and
# leaves fakellm's request lines readable on descriptor 3. Needs `fakellm` and
# a `fail` function.
work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

start_fakellm() {
  mkfifo "$work/out"
  "$fakellm" "$1" >"$work/out" &
  pid=$!
  exec 3<"$work/out"
  read -r -t 20 port <&3 || fail "fakellm printed no port"
}
