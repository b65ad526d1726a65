#!/usr/bin/env bash
# The real service under the emulated service manager over a private cupsd with six watched printers
# (printer pass every 10 s) and a service check that fails every minute (Schedule is stopped). Once the
# monitor runs, cupsd is frozen with SIGSTOP for HUNG_SECONDS (default 150): prints the times of the
# service check's alerts before and during the outage, the log lines about the server, and how long a stop
# of the service takes while cupsd is still frozen. Needs root (cupsd with a private configuration).
# Usage: bench/hung_cups.sh [HUNG_SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
hung="${1:-150}"
host="$build/tools/kvpxhost/kvPXHost"
ulvar="$build/service/kvPXUlvar"
work="$(mktemp -d /tmp/kvpx-hung-XXXXXX)"
chmod 0755 "$work"
export KVPX_HOST_ROOT="$work/root"
cups="$work/cups"
cupsd_pid=""
cleanup() {
  [ -n "$cupsd_pid" ] && kill -CONT "$cupsd_pid" 2>/dev/null || true
  "$host" svc kill kvPXUlvar >/dev/null 2>&1 || true
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null || true
  [ -n "$cupsd_pid" ] && wait "$cupsd_pid" 2>/dev/null || true
  [ -z "${KVPX_KEEP_BENCH_ROOT:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$cups"/{spool/tmp,cache,state,log,ppd,ssl}
socket="$cups/cups.sock"
cat >"$cups/cupsd.conf" <<EOF
Listen $socket
LogLevel warn
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
EOF
cat >"$cups/cups-files.conf" <<EOF
FileDevice Yes
ServerRoot $cups
RequestRoot $cups/spool
TempDir $cups/spool/tmp
CacheDir $cups/cache
StateDir $cups/state
ServerKeychain $cups/ssl
Printcap $cups/printcap
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
EOF
/usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" </dev/null >"$cups/log/out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 1 300); do [ -S "$socket" ] && lpstat -h "$socket" -r >/dev/null 2>&1 && break; sleep 0.1; done

cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
mon="$work/monitor"
mkdir -p "$mon/home"
"$host" setting spooler cups >/dev/null
"$host" setting cups_server "$socket" >/dev/null
"$host" reg set "$cv" Home string "$mon/home" >/dev/null
"$host" reg set "$cv" DataDirectory string "$mon/data" >/dev/null
"$host" reg set "$cv" HTMLTargetDirectory string "$mon/html" >/dev/null
"$host" reg set "$cv" ImagesDirectory string "$mon/images" >/dev/null
"$host" reg set "$cv" RunBefore dword 1 >/dev/null
"$host" reg set "$cv" UlvarInterval dword 1 >/dev/null
"$host" reg set "$cv" PrinterInterval dword 10 >/dev/null
check="$cv\\Ulvar\\Ensure Task Scheduler service is running"
"$host" reg set "$check" Enabled dword 1 >/dev/null
"$host" reg set "$check" AlertLevel dword 1 >/dev/null
"$host" reg set "$check" NonNotificationPeriod dword 0 >/dev/null
"$host" svc create Schedule "/bin/sleep 1000000" >/dev/null
for n in 1 2 3 4 5 6; do
  lpadmin -h "$socket" -p "Laser$n" -E -v file:///dev/null
  "$host" reg set "$cv\\Printers\\Printer$n" Printer string "Laser$n" >/dev/null
  "$host" reg set "$cv\\Printers\\Printer$n\\Check Printer Paused" Enabled dword 1 >/dev/null
  "$host" reg set "$cv\\Printers\\Printer$n\\Check Printer Paused" AlertLevel dword 1 >/dev/null
done
"$ulvar" /register >/dev/null
"$host" svc start kvPXUlvar >/dev/null
for _ in $(seq 1 600); do
  grep -q "Pyxon Monitor Startup Complete" "$KVPX_HOST_ROOT/logs/KVNPX.LOG" 2>/dev/null && break
  sleep 0.1
done
echo "monitor running at $(date +%T); printers pass every 10 s; the service check runs every 60 s"
sleep 70
kill -STOP "$cupsd_pid"
frozen=$(date +%s)
echo "cupsd frozen at $(date +%T)"
sleep "$hung"
echo "stop asked at $(date +%T) (cupsd still frozen)"
start=$(date +%s.%N)
"$host" svc stop kvPXUlvar >/dev/null || true
for _ in $(seq 1 1200); do
  "$host" svc status kvPXUlvar 2>/dev/null | grep -q STOPPED && break
  sleep 0.05
done
end=$(date +%s.%N)
echo "stop took $(echo "$end - $start" | bc) s"
echo "--- the service check's alerts (time of each alert file; cupsd frozen from $(date -d @"$frozen" +%T))"
grep -l "Task Scheduler" "$mon/data"/ULV*.err 2>/dev/null | xargs -r stat -c '%y' | cut -c12-19 | sort
echo "--- log lines about the CUPS server"
grep -i "cups" "$KVPX_HOST_ROOT/logs/KVNPX.LOG" || true
echo "--- printer alerts: $(grep -l "cannot be accessed" "$mon/data"/ULV*.err 2>/dev/null | wc -l)"
