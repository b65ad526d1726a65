# Sourced by scripts/run and by the benchmarks that seed a demo host from scripts/demo.d.
# demo_on_exit WATCHED COMMAND...: runs COMMAND once this process is gone (scripts/run becomes the
# service: exec keeps its pid; a benchmark: the script itself), or as soon as process WATCHED (when not
# empty) has ended by itself. For what the demo starts in the background. The watcher ignores the
# signals that end the demo: Ctrl+C, timeout and a kill of the process group reach every process of the
# group, and the watcher has to outlive them all.
demo_on_exit() {
  local watched="$1"
  shift
  (
    trap '' INT TERM HUP QUIT
    set +e
    while kill -0 "$demo_run_pid" 2>/dev/null && { [ -z "$watched" ] || kill -0 "$watched" 2>/dev/null; }; do
      sleep 1
    done
    "$@"
  ) </dev/null >/dev/null 2>&1 &
}
demo_run_pid=$$
