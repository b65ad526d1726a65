#!/usr/bin/env bash
# How long a stop of the real kvPXUlvar takes while its web clients do each of the things that can hold
# a web server: nothing (the unloaded stop); wrong web passwords from 60 addresses (in their back-off); a
# command session running "sleep 600" without a time-out; one whose batch ignores SIGTERM and leaves a
# child behind; 500 idle and 500 half-arrived connections; 60 readers of an 8 MB image that never read;
# pipelining clients; 3 real-time consoles that never accept; a printer action while the spooler does not
# answer (its database held by another process), and while a CUPS server takes connections and never
# answers; the performance history of a 300 MB log asked for again and again; new requests arriving at
# once, the stop included. Each stop is timed from the stop control to the stopped state, and the log is
# searched for a forced end of the web server thread. For the command sessions: whether the batch was
# still running after the stop (a closed session's batch is left running). Needs a built tree; the
# command sessions need root (a user is made with useradd and removed after).
#
#   bench/web_stop_under_clients.sh [KIND...]     (BENCH_KEEP=1 keeps the host root and its log)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
for program in service/kvPXUlvar tools/kvpxhost/kvPXHost; do
  [ -x "$build/$program" ] || { echo "build first: $build/$program is missing" >&2; exit 1; }
done
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(idle guessers session deaf-session connections slow-readers pipelining consoles
  spooler cups big-page arriving)

work="$(mktemp -d /tmp/kvpx-web-stop.XXXXXX)"
export KVPX_HOST_ROOT="$work/root"
mkdir -p "$KVPX_HOST_ROOT"
chmod 0700 "$KVPX_HOST_ROOT"
host="$build/tools/kvpxhost/kvPXHost"
user="kvpxs$$"
clients=""
holder=""
cleanup() {
  [ -z "$clients" ] || kill "$clients" 2>/dev/null || true
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  userdel "$user" >/dev/null 2>&1 || true
  if [ -n "${BENCH_KEEP:-}" ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

export KVPX_DEMO_WEB_PORT
KVPX_DEMO_WEB_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
. "$here/scripts/demo-on-exit.sh"
for step in 10-service 30-performance 40-printers 40-web; do
  # shellcheck source=/dev/null
  . "$here/scripts/demo.d/$step.sh" >/dev/null
done
cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
# The web password "bench": a scrambling key of our own for the host (every character as itself).
"$host" setting scrambled_value_key 1,1,257 >/dev/null
"$host" reg set "$cv" Data2 binary "$(printf 'bench' | od -An -tx1 | tr -s ' ' '\n' | sed '/^$/d;s/$/000000/' | tr -d '\n')"
"$host" reg set "$cv" WebSessionLogon dword 1
"$host" reg set "$cv" EnableConsoleSupport dword 1
"$host" reg set "$cv" EnableRExecSessions dword 1
"$host" reg set "$cv\\WebAccess" Address2 string '127.0.1.'
head -c $((8 * 1024 * 1024)) /dev/urandom >"$KVPX_HOST_ROOT/monitor/images/big.jpg"
# A performance log of 300 MB.
/usr/bin/python3 - "$KVPX_HOST_ROOT/perf.csv" <<'EOF'
import sys
line = "01/01/2027 10:00:00,High CPU usage,\\Processor(_Total)\\% Processor Time,12,90\n"
with open(sys.argv[1], "w") as f:
    f.write(line * (300 * 1024 * 1024 // len(line)))
EOF
mkdir -p "$KVPX_HOST_ROOT/etc/pam.d"
printf 'auth required pam_unix.so\naccount required pam_unix.so\n' >"$KVPX_HOST_ROOT/etc/pam.d/kvpxlogon"
have_user=0
if useradd -M -s /bin/sh "$user" >/dev/null 2>&1 && echo "$user:Bench.Pw-42" | chpasswd >/dev/null 2>&1; then
  have_user=1
fi
"$build/service/kvPXUlvar" /register >/dev/null

start_service() {
  "$host" svc start kvPXUlvar >/dev/null
  for _ in $(seq 1 300); do
    curl -fs -o /dev/null "http://127.0.0.1:$KVPX_DEMO_WEB_PORT/" && return 0
    sleep 0.1
  done
  echo "the service did not answer" >&2
  return 1
}
log="$KVPX_HOST_ROOT/logs/KVNPX.LOG"

printf '%-14s %8s  %s\n' "clients" "stop (s)" "notes"
for kind in "${kinds[@]}"; do
  case "$kind" in session | deaf-session) [ "$have_user" = 1 ] || { printf '%-14s %8s  %s\n' "$kind" "n/a" "no test user"; continue; } ;; esac
  if [ "$kind" = cups ]; then
    # A CUPS server that takes connections and never answers (as a frozen cupsd does).
    /usr/bin/python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(64)
print("listening", flush=True)
held = []
while True:
    held.append(s.accept()[0])' "$work/cups.sock" >"$work/holder.out" &
    holder=$!
    for _ in $(seq 1 100); do grep -q listening "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
    "$host" setting spooler cups >/dev/null
    "$host" setting cups_server "$work/cups.sock" >/dev/null
  fi
  start_service
  lines_before=$(wc -l <"$log")
  if [ "$kind" = spooler ]; then
    # Another process holds the spooler's database for a minute, as a hung spooler would.
    /usr/bin/python3 -c 'import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)
db.execute("BEGIN EXCLUSIVE")
print("held", flush=True)
time.sleep(60)' "$KVPX_HOST_ROOT/spooler.db" >"$work/holder.out" &
    holder=$!
    for _ in $(seq 1 100); do grep -q held "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
  fi
  /usr/bin/python3 "$here/bench/web_stop_under_clients.py" "$KVPX_DEMO_WEB_PORT" "$kind" "$user" "Bench.Pw-42" \
    >"$work/clients.out" 2>"$work/clients.err" &
  clients=$!
  for _ in $(seq 1 300); do grep -q ready "$work/clients.out" 2>/dev/null && break; sleep 0.1; done
  case "$kind" in
    session | deaf-session) for _ in $(seq 1 100); do pgrep -u "$user" sleep >/dev/null && break; sleep 0.1; done ;;
    *) sleep 3 ;;
  esac
  before=$(date +%s.%N)
  notes=""
  if ! "$host" svc stop kvPXUlvar >/dev/null 2>&1; then
    # The stop control timed out: the time goes on until the service has stopped (at most 5 minutes more).
    notes="stop control timed out;"
    for _ in $(seq 1 3000); do
      "$host" svc status kvPXUlvar 2>/dev/null | grep -qi stopped && break
      sleep 0.1
    done
    if ! "$host" svc status kvPXUlvar 2>/dev/null | grep -qi stopped; then
      notes="$notes still running, killed;"
      "$host" svc kill kvPXUlvar >/dev/null 2>&1 || true
    fi
  fi
  after=$(date +%s.%N)
  if tail -n +"$((lines_before + 1))" "$log" | grep -q "Forcing it to close"; then notes="FORCED"; fi
  case "$kind" in
    session | deaf-session)
      if pgrep -u "$user" sleep >/dev/null; then notes="$notes batch left running"; else notes="$notes batch ended"; fi
      pkill -KILL -u "$user" >/dev/null 2>&1 || true ;;
  esac
  kill "$clients" 2>/dev/null || true
  wait "$clients" 2>/dev/null || true
  clients=""
  if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; holder=""; fi
  if [ "$kind" = cups ]; then
    "$host" setting spooler emulated >/dev/null
    rm -f "$work/cups.sock"
  fi
  printf '%-14s %8s  %s\n' "$kind" "$(echo "$before $after" | awk '{printf "%.1f", $2 - $1}')" "$notes"
done
