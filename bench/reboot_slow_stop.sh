#!/usr/bin/env bash
# A reboot response of the real service whose stop is made to take STOP_SECONDS (default 40: the old
# process is frozen with SIGSTOP that long once it is stopping), then the same response raised in the
# trace console with the service registered. Prints when the old process ended, when the monitor ran
# again, and how many monitors run on the host root afterwards.
# Usage: bench/reboot_slow_stop.sh [STOP_SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
hold="${1:-40}"
host="$build/tools/kvpxhost/kvPXHost"
ulvar="$build/service/kvPXUlvar"
work="$(mktemp -d /tmp/kvpx-reboot-XXXXXX)"
export KVPX_HOST_ROOT="$work/root"
console=""
cleanup() {
  [ -n "$console" ] && kill "$console" 2>/dev/null || true
  "$host" svc kill kvPXUlvar >/dev/null 2>&1 || true
  "$host" svc kill Spooler >/dev/null 2>&1 || true
  [ -z "${KVPX_KEEP_BENCH_ROOT:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
state() { "$host" svc status kvPXUlvar 2>/dev/null | awk '{print $2}'; }
pid_of() { "$host" svc list 2>/dev/null | awk -F'\t' '$1 == "kvPXUlvar" && $3 != 0 {print $3}'; }
# Processes of the program on this root, but for the one that carries out a restart.
monitors() {
  local n=0 p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$(readlink -f "$ulvar")" ] || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx "KVPX_HOST_ROOT=$KVPX_HOST_ROOT" || continue
    tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -q '^KVPX_HOST_RESTART_OF=' && continue
    n=$((n + 1))
  done
  echo "$n"
}
wait_running_new() {  # old pid
  for _ in $(seq 1 1800); do
    local p
    p=$(pid_of)
    [ -n "$p" ] && [ "$p" != "$1" ] && [ "$(state)" = RUNNING ] && return 0
    sleep 0.1
  done
  return 1
}

cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
mon="$work/monitor"
mkdir -p "$mon/home"
"$host" reg set "$cv" Home string "$mon/home" >/dev/null
"$host" reg set "$cv" DataDirectory string "$mon/data" >/dev/null
"$host" reg set "$cv" HTMLTargetDirectory string "$mon/html" >/dev/null
"$host" reg set "$cv" ImagesDirectory string "$mon/images" >/dev/null
"$host" reg set "$cv" UlvarInterval dword 1 >/dev/null
"$host" reg set "$cv" PrinterInterval dword 0 >/dev/null
check="$cv\\Ulvar\\Ensure Print Spooler service is running"
"$host" reg set "$check" Enabled dword 1 >/dev/null
"$host" reg set "$check" AlertLevel dword 1 >/dev/null
"$host" reg set "$check" ActionToTake dword 2 >/dev/null
# The spooler starts automatically but is not running: the check asks for a reboot at once.
"$host" svc create Spooler "/bin/sleep 1000000" >/dev/null
"$ulvar" /register >/dev/null

echo "== the service, its stop held for $hold s"
"$host" svc start kvPXUlvar >/dev/null
old=$(pid_of)
echo "monitor pid $old; the response waits 30 s before the restart"
for _ in $(seq 1 1200); do [ "$(state)" = STOP_PENDING ] && break; sleep 0.1; done
kill -STOP "$old"
echo "stopping at $(date +%T); held"
sleep "$hold"
kill -CONT "$old"
while kill -0 "$old" 2>/dev/null; do sleep 0.05; done
ended=$(now)
echo "old process ended at $(date -d @"${ended%.*}" +%T)"
if wait_running_new "$old"; then
  echo "monitor running again (pid $(pid_of)) $(echo "$(now) - $ended" | bc) s after the old process ended"
else
  echo "monitor NOT running again: $(state)"
fi
sleep 2
echo "monitors on the root: $(monitors)"

echo "== the trace console, the service registered"
"$host" svc kill kvPXUlvar >/dev/null 2>&1 || true
"$host" svc kill Spooler >/dev/null 2>&1 || true
"$host" reg set "$cv" LastRebootedFor string "" >/dev/null
"$ulvar" /TRACE >"$work/console.out" 2>&1 &
console=$!
wait "$console" || true
ended=$(now)
console=""
echo "console ended at $(date -d @"${ended%.*}" +%T): $(grep -c 'has now shut down' "$work/console.out") shut-down line"
if wait_running_new ""; then
  echo "monitor service running (pid $(pid_of)) $(echo "$(now) - $ended" | bc) s after the console ended"
else
  echo "monitor service NOT running: $(state)"
fi
sleep 2
echo "monitors on the root: $(monitors)"
