#!/usr/bin/env bash
# Idle cost of the monitor service on the demo configuration beside Monit watching a comparable set of
# things on a 15-second cycle, measured over the same minute of the same run.
#
#   bench/idle_vs_monit.sh [SECONDS]      (as root on Debian 12; installs monit when it is missing)
#
# Ours: scripts/run on a fresh demo root (every kind of check, web reports, the alert database), as the
# README describes. Monit: the demo's stand-in services as processes, the demo drive's file system, the
# watched directory, the log file with a content match, the system's CPU, and its own state files in a
# temporary directory. After a warm-up of a minute (start-up and every first check behind both) both are
# measured for SECONDS (default 60): CPU time (user + system clock ticks of the process and its threads,
# from /proc/PID/stat) and the resident set at the end (VmRSS). Prints each figure and ours over Monit's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
if ! command -v monit >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends monit >/dev/null
fi
work="$(mktemp -d /tmp/kvpx-idle-XXXXXX)"
ours_pid="" monit_pid=""
cleanup() {
  if [ -n "$ours_pid" ]; then
    kill -INT "$ours_pid" 2>/dev/null || true
    for _ in $(seq 1 60); do kill -0 "$ours_pid" 2>/dev/null || break; sleep 0.5; done
  fi
  [ -n "$monit_pid" ] && kill "$monit_pid" 2>/dev/null || true
  # The demo's stand-in services, stopped here too: the demo's own watcher may not be done yet.
  for svc in Spooler Schedule; do
    KVPX_HOST_ROOT="$work/demo" "$here/build/tools/kvpxhost/kvPXHost" svc stop "$svc" >/dev/null 2>&1 || true
  done
  sleep 1
  rm -rf "$work" 2>/dev/null || { sleep 2; rm -rf "$work"; }
}
trap cleanup EXIT

port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
KVPX_HOST_ROOT="$work/demo" KVPX_DEMO_WEB_PORT="$port" setsid "$here/scripts/run" >"$work/ours.out" 2>&1 &
ours_pid=$!
for _ in $(seq 1 600); do
  grep -q "is now running" "$work/ours.out" 2>/dev/null && break
  sleep 0.5
done
grep -q "is now running" "$work/ours.out" || { echo "the service did not start: see $work/ours.out" >&2; exit 1; }

cat >"$work/monitrc" <<MONIT
set daemon 15
set logfile $work/monit.log
set idfile $work/monit.id
set statefile $work/monit.state
set pidfile $work/monit.pid
check system localhost
  if cpu usage > 90% then alert
check process Spooler matching "sleep 1000000"
  if does not exist then alert
check process Schedule matching "sleep 1000000"
  if does not exist then alert
check filesystem demo_drive with path $work/demo/drive-d
  if space free < 50 MB then alert
check directory incoming with path $work/demo/incoming
  if changed timestamp then alert
check file app_log with path $work/demo/app.log
  if content = "disk full" then alert
check file perf_log with path $work/demo/perf.csv
  if timestamp > 5 minutes then alert
MONIT
chmod 0600 "$work/monitrc"
monit -c "$work/monitrc" -I >"$work/monit.out" 2>&1 &
monit_pid=$!

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
sleep 60
ours0=$(ticks "$ours_pid") monit0=$(ticks "$monit_pid")
sleep "$seconds"
ours1=$(ticks "$ours_pid") monit1=$(ticks "$monit_pid")
ours_rss=$(rss "$ours_pid") monit_rss=$(rss "$monit_pid")
ours_cpu=$((ours1 - ours0)) monit_cpu=$((monit1 - monit0))
hz=$(getconf CLK_TCK)
printf 'idle over %s s (clock ticks of %s Hz)   ours   monit   ratio\n' "$seconds" "$hz"
awk -v o="$ours_cpu" -v m="$monit_cpu" 'BEGIN { printf "  CPU ticks                          %6d  %6d   %s\n", o, m, (m > 0 ? sprintf("%.2f", o / m) : (o > 0 ? "inf" : "1.00")) }'
awk -v o="$ours_rss" -v m="$monit_rss" 'BEGIN { printf "  RSS kB                             %6d  %6d   %.2f\n", o, m, o / m }'
