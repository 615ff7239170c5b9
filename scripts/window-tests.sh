# Sourced by scripts/test.d/70-app and scripts/stress: how each window test program runs,
# with the display, D-Bus session, keyring and files it needs, so that a run of one test
# alone is the run CI makes of it.
#   window_test_names             the window test programs, in the order CI runs them
#   window_test BUILD SHOTS NAME [ARGS...]
#                                 runs one of them with extra GoogleTest ARGS; screenshots
#                                 go to SHOTS
# Every wait of the test kit ends within 30 s; the timeout around each program is only the
# last guard for a program that stops answering altogether.

window_test_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

window_test_names() {
  echo platform_webview_window_test orlune_window_test orlune_quit_test orlune_crash_test \
    orlune_pages_test \
    orlune_dashboard_test orlune_servers_test orlune_journal_test orlune_genesettings_test \
    orlune_secrets_test orlune_providers_test orlune_workbench_test orlune_runflows_test \
    orlune_scheduler_test orlune_schedule_file_test orlune_studio_test
}

# A D-Bus session of its own where dbus-run-session exists, so nothing reaches the desktop's
# bus and the tray library finds a bus to ask. -noreset: by default the X server resets
# whenever its last client leaves, and an app that connects during the reset finds no
# display. Test apps come and go in parallel, so that moment comes often. -r: no key
# repeat; on a loaded machine the release of a typed key can come later than the repeat
# delay, and the server would type the key again ("a reddd ssky").
window_test_server="-screen 0 1280x1024x24 -noreset -r"

# WebKit paints on the CPU and without its compositor: its GL painting threads on Mesa's
# software renderer (all Xvfb offers) crashed the page's web process now and then under load.
window_test_webkit=(WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_SKIA_ENABLE_CPU_RENDERING=1)

window_test_display() {
  local session=()
  command -v dbus-run-session >/dev/null && session=(dbus-run-session --)
  env "${window_test_webkit[@]}" "${session[@]}" xvfb-run -a -s "$window_test_server" \
    timeout 300 "$@"
}

# Runs a page test over a real gnome-keyring, unlocked, on a session bus of its own; its
# keyring files go to a throw-away data folder.
window_test_keyring() {
  local keyring_home status=0
  keyring_home=$(mktemp -d)
  mkdir -m 700 "$keyring_home/run"
  env "${window_test_webkit[@]}" HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/.local/share" \
    XDG_RUNTIME_DIR="$keyring_home/run" \
    dbus-run-session -- bash -c '
      eval "$(printf test | gnome-keyring-daemon --unlock --components=secrets)"
      eval "$(gnome-keyring-daemon --start --components=secrets)"
      exec "$@"' bash xvfb-run -a -s "$window_test_server" timeout 300 "$@" ||
    status=$?
  rm -rf "$keyring_home"
  return $status
}

# Assignments before a function call reach the programs it runs (bash exports them for
# the call), so each case names exactly the files and folders its test program reads.
window_test() {
  local build=$1 shots=$2 name=$3
  shift 3
  local app="$build/src/cmd/orlune/$name" root=$window_test_root
  case "$name" in
    platform_webview_window_test)
      window_test_display "$build/src/platform/webview/$name" --gtest_brief=1 "$@" ;;
    orlune_quit_test)
      # The quit waits for a page call still inside a service.
      window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_crash_test)
      ORLUNE_SCREENSHOT_DIR="$shots" window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_window_test | orlune_pages_test | orlune_journal_test)
      ORLUNE_SCREENSHOT_DIR="$shots" window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_dashboard_test)
      # The start page loads a built test gene (scripts/test.d/10-genes).
      ORLUNE_GENES_DIR="$build/genes" ORLUNE_SCREENSHOT_DIR="$shots" \
        window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_servers_test | orlune_scheduler_test)
      ORLUNE_SOURCE_DIR="$root" ORLUNE_SCREENSHOT_DIR="$shots" \
        window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_runflows_test)
      # Run Flows loads the fixture gene "flows" beside its flows folder.
      ORLUNE_SOURCE_DIR="$root" ORLUNE_GENES_DIR="$build/genes" ORLUNE_SCREENSHOT_DIR="$shots" \
        window_test_display "$app" --gtest_brief=1 "$@" ;;
    orlune_genesettings_test)
      # Run twice on one HOME: the second start-up finds what the first stored.
      local home status=0 run
      home=$(mktemp -d)
      for run in "-*AfterRestart*" "*AfterRestart*"; do
        ORLUNE_TEST_HOME="$home" ORLUNE_GENES_DIR="$build/genes" ORLUNE_SCREENSHOT_DIR="$shots" \
          window_test_display "$app" --gtest_brief=1 --gtest_filter="$run" "$@" ||
          { status=$?; break; }
      done
      rm -rf "$home"
      return $status ;;
    orlune_secrets_test | orlune_workbench_test | orlune_studio_test)
      # The Studio loads the fixture genes "flows" and "profiles"; the secrets profiles of
      # the latter live in the keyring, which a locked one that cannot ask would refuse.
      ORLUNE_SOURCE_DIR="$root" ORLUNE_GENES_DIR="$build/genes" ORLUNE_SCREENSHOT_DIR="$shots" \
        window_test_keyring "$app" --gtest_brief=1 "$@" ;;
    orlune_providers_test)
      ORLUNE_SCREENSHOT_DIR="$shots" window_test_keyring "$app" --gtest_brief=1 "$@" ;;
    orlune_schedule_file_test)
      # A pipe, a link to /dev/zero and a 300 MB file as the schedule file: the app starts as
      # it does with none, and stays within 50 MiB of that start's memory.
      local normal_kib="" kind out rss
      for kind in none pipe zero large; do
        out=$(ORLUNE_SCHEDULE_FILE=$kind window_test_display "$app" --gtest_brief=1 "$@") ||
          { echo "$out"; return 1; }
        rss=$(sed -n 's/^rss_kib=//p' <<<"$out")
        echo "window_test: schedule file $kind: RSS $rss KiB"
        [ -n "$normal_kib" ] || normal_kib=$rss
        if [ "$rss" -gt $((normal_kib + 51200)) ]; then
          echo "window_test: schedule file $kind grew the app past 50 MiB over $normal_kib KiB" >&2
          return 1
        fi
      done ;;
    *)
      echo "window_test: no window test named $name" >&2
      return 2 ;;
  esac
}
