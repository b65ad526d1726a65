#!/usr/bin/env bash
# How often a normal client is served while hostile clients work on the real kvPXUlvar (its own host
# root, web reports on, web password logon, the loopback addresses 127.0.0.1 and 127.0.1.* allowed), and
# how long a stop takes. A normal client fetches the home page from 127.0.0.1 again and again during each
# phase, one at a time. The phases (bench/web_hostile_clients.py lists them): every refusal and error
# answer looped by one client and by many addresses (HEAD, a refused address, 404, a request line without
# a version, an unknown method, a request over 1 MiB, a missing image, bad and unknown console messages
# and console messages from a refused address, pipelines of keep-alive requests, requests sent before the
# refusal is read); wrong web passwords and wrong command-session logons (checked by PAM) from 60
# addresses; connections that send nothing, never end their request (3000: the service runs with the
# usual soft limit of 1024 descriptors), send a byte a second from one and from 60 addresses, send their
# body slower than the deadline or headers near the 1 MiB bound; resets at each moment of a connection;
# half-closed requests; clients reading an 8 MB image a byte a second or never; consoles that never
# accept, accept and never read, reset, or register 500 ports again and again; 50 command sessions
# running "sleep 600" and sessions writing 100 MB (needs root: a user is made with useradd and removed
# after); status pages while another process holds the service database locked; and, over a private
# cupsd frozen with SIGSTOP (needs root), printer pages, printer actions and status pages.
# Then: the stop unloaded, while the 60 addresses guess (in their back-off), and during a command session
# that runs "sleep 600" without a time-out.
# Prints per phase the share served, the 95th percentile and the longest time the normal client waited,
# the lines the phase added to the service's log and, when a fetch was not served, how many were refused
# or failed and the status line of the last refusal; then the seconds each stop took. Needs a built tree
# (KVPX_BUILD_DIR, else build/).
#
#   bench/web_hostile_clients.sh        (BENCH_SECONDS=N seconds per phase, default 15; BENCH_PHASES=a,b
#                                        only the phases whose name holds a or b; BENCH_ONLY_STOPS=1 only
#                                        the stops; BENCH_NO_CUPS=1 without the cupsd phases; BENCH_KEEP=1
#                                        keeps the host root and its log)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
seconds="${BENCH_SECONDS:-15}"
for program in service/kvPXUlvar tools/kvpxhost/kvPXHost; do
  [ -x "$build/$program" ] || { echo "build first: $build/$program is missing" >&2; exit 1; }
done

work="$(mktemp -d /tmp/kvpx-web-hostile.XXXXXX)"
export KVPX_HOST_ROOT="$work/root"
mkdir -p "$KVPX_HOST_ROOT"
chmod 0700 "$KVPX_HOST_ROOT"
host="$build/tools/kvpxhost/kvPXHost"
user="kvpxb$$"
cupsd_pid=""
cleanup() {
  [ -n "$cupsd_pid" ] && kill -CONT "$cupsd_pid" 2>/dev/null || true
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null || true
  [ -n "$cupsd_pid" ] && wait "$cupsd_pid" 2>/dev/null || true
  pkill -u "$user" >/dev/null 2>&1 || true
  pkill -KILL -u "$user" >/dev/null 2>&1 || true
  userdel "$user" >/dev/null 2>&1 || true
  if [ -n "${BENCH_KEEP:-}" ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

export KVPX_DEMO_WEB_PORT
KVPX_DEMO_WEB_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
. "$here/scripts/demo-on-exit.sh"
for step in 10-service 40-web; do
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
# The command session's user and the PAM service of its logon.
mkdir -p "$KVPX_HOST_ROOT/etc/pam.d"
printf 'auth required pam_unix.so\naccount required pam_unix.so\n' >"$KVPX_HOST_ROOT/etc/pam.d/kvpxlogon"
have_user=0
if useradd -M -s /bin/sh "$user" >/dev/null 2>&1 && echo "$user:Bench.Pw-42" | chpasswd >/dev/null 2>&1; then
  have_user=1
fi
"$build/service/kvPXUlvar" /register >/dev/null

start_service() {
  # The soft descriptor limit of a default login, whatever this shell has.
  (ulimit -Sn 1024 && "$host" svc start kvPXUlvar >/dev/null)
  for _ in $(seq 1 300); do
    curl -fs -o /dev/null "http://127.0.0.1:$KVPX_DEMO_WEB_PORT/" && return 0
    sleep 0.1
  done
  echo "the service did not answer" >&2
  return 1
}
# Seconds the stop takes, from the stop control to the stopped state.
timed_stop() {
  local before after
  before=$(date +%s.%N)
  "$host" svc stop kvPXUlvar >/dev/null || true
  after=$(date +%s.%N)
  echo "$before $after" | awk '{printf "%.1f", $2 - $1}'
}

export BENCH_LOG="$KVPX_HOST_ROOT/logs/KVNPX.LOG" BENCH_SERVICES_DB="$KVPX_HOST_ROOT/services.db"
if [ "$have_user" = 1 ]; then export BENCH_USER="$user" BENCH_PASSWORD="Bench.Pw-42"; fi
phases="${BENCH_PHASES:-}"
start_service
[ -n "${BENCH_ONLY_STOPS:-}" ] || /usr/bin/python3 "$here/bench/web_hostile_clients.py" "$KVPX_DEMO_WEB_PORT" "$seconds" phases "$phases"

# The same service over a private cupsd with one printer, frozen with SIGSTOP once the service runs.
if [ -z "${BENCH_ONLY_STOPS:-}" ] && [ -z "${BENCH_NO_CUPS:-}" ] && [ -x /usr/sbin/cupsd ]; then
  "$host" svc stop kvPXUlvar >/dev/null
  cups="$work/cups"
  mkdir -p "$cups"/{spool/tmp,cache,state,log,ppd,ssl}
  chmod 0755 "$work"
  socket="$cups/cups.sock"
  printf '%s\n' "Listen $socket" 'LogLevel warn' 'Browsing No' 'DefaultAuthType None' '<Location />' \
    '  Order allow,deny' '  Allow all' '</Location>' >"$cups/cupsd.conf"
  printf '%s\n' 'FileDevice Yes' "ServerRoot $cups" "RequestRoot $cups/spool" "TempDir $cups/spool/tmp" \
    "CacheDir $cups/cache" "StateDir $cups/state" "ServerKeychain $cups/ssl" "Printcap $cups/printcap" \
    "AccessLog $cups/log/access_log" "ErrorLog $cups/log/error_log" "PageLog $cups/log/page_log" \
    >"$cups/cups-files.conf"
  /usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" </dev/null >"$cups/log/out" 2>&1 &
  cupsd_pid=$!
  for _ in $(seq 1 300); do [ -S "$socket" ] && lpstat -h "$socket" -r >/dev/null 2>&1 && break; sleep 0.1; done
  lpadmin -h "$socket" -p Laser1 -E -v file:///dev/null
  "$host" setting spooler cups >/dev/null
  "$host" setting cups_server "$socket" >/dev/null
  "$host" reg set "$cv\\Printers\\Printer1" Printer string Laser1 >/dev/null
  "$host" reg set "$cv\\Printers\\Printer1\\Check Printer Paused" Enabled dword 1 >/dev/null
  start_service
  kill -STOP "$cupsd_pid"
  BENCH_PRINTER=Laser1 /usr/bin/python3 "$here/bench/web_hostile_clients.py" "$KVPX_DEMO_WEB_PORT" "$seconds" phases \
    "${phases:-spooler}"
  kill -CONT "$cupsd_pid"
  "$host" svc stop kvPXUlvar >/dev/null
  kill "$cupsd_pid" 2>/dev/null || true
  wait "$cupsd_pid" 2>/dev/null || true
  cupsd_pid=""
  "$host" setting spooler emulated >/dev/null
  start_service
fi

unloaded_stop=$(timed_stop)
start_service
/usr/bin/python3 "$here/bench/web_hostile_clients.py" "$KVPX_DEMO_WEB_PORT" 10 guessers &
guessers=$!
sleep 5
backoff_stop=$(timed_stop)
wait "$guessers" 2>/dev/null || true

session_stop="n/a (no test user)"
if [ "$have_user" = 1 ]; then
  start_service
  /usr/bin/python3 "$here/bench/web_hostile_clients.py" "$KVPX_DEMO_WEB_PORT" 0 "session:$user:Bench.Pw-42" &
  session=$!
  for _ in $(seq 1 100); do pgrep -u "$user" sleep >/dev/null && break; sleep 0.1; done
  pgrep -u "$user" sleep >/dev/null || echo "the command session did not start" >&2
  session_stop=$(timed_stop)
  wait "$session" 2>/dev/null || true
fi
echo "stop, unloaded:                         ${unloaded_stop} s"
echo "stop, 60 addresses guessing (back-off): ${backoff_stop} s"
echo "stop, command session running:          ${session_stop} s"
