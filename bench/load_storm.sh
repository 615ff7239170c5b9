#!/usr/bin/env bash
# Load storms against the real orlune binary and the memory it keeps after each
# (bench/load_storm.mjs says what a storm is), on a display of its own (Xvfb when there is none)
# and in a D-Bus session of its own when there is none, as the app's end-to-end tests run.
#   bench/load_storm.sh [build dir] [rounds] [sessions] [calls]   (default: build, 3, 64, 4)
# Needs orlune, make_gene_file and the genes: scripts/build-genes <build dir>.
exec "$(dirname "$0")/on_display.sh" "$(dirname "$0")/load_storm.mjs" "$@"
