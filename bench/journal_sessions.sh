#!/usr/bin/env bash
# A large journal opened by MCP sessions that then end, against the real orlune binary: the
# memory before, while the sessions hold it and after they ended (bench/journal_sessions.mjs
# says what a round is), on a display of its own as bench/on_display.sh gives one.
#   bench/journal_sessions.sh [build dir] [rounds] [sessions] [MiB]   (default: build, 2, 12, 23)
# Needs orlune.
exec "$(dirname "$0")/on_display.sh" "$(dirname "$0")/journal_sessions.mjs" "$@"
