#!/usr/bin/env bash
# How often a normal client is served while hostile clients work on the real kvPXUlvar (its own host
# root, web reports on, web password logon, the loopback addresses 127.0.0.1 and 127.0.1.* allowed), and
# how long a stop takes. A normal client fetches the home page from 127.0.0.1 again and again during each
# phase, one at a time:
#   unloaded;  one client looping HEAD /;  20 clients looping from refused addresses;  wrong web
#   passwords from 60 addresses;  60 clients asking for an 8 MB image and never reading;  3 consoles
#   that never accept a connection, registering for real-time activity again and again;  wrong passwords
#   of a real account at the command session's logon (checked by PAM) from 60 addresses;  one client
#   holding 3000 connections whose request never ends (the service runs with the usual soft limit of
#   1024 descriptors, so they are more than it can hold).
# Then: the stop unloaded, while the 60 addresses guess (in their back-off), and during a command session
# that runs "sleep 600" without a time-out (needs root: a user is made with useradd and removed after).
# Prints the share served per phase and the seconds each stop took. Needs a built tree.
#
#   bench/web_hostile_clients.sh        (BENCH_SECONDS=N seconds per phase, default 15; BENCH_ONLY_STOPS=1
#                                        only the stops; BENCH_KEEP=1 keeps the host root and its log)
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
cleanup() {
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  pkill -u "$user" >/dev/null 2>&1 || true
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

start_service
[ -n "${BENCH_ONLY_STOPS:-}" ] || /usr/bin/python3 "$here/bench/web_hostile_clients.py" "$KVPX_DEMO_WEB_PORT" "$seconds" phases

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
