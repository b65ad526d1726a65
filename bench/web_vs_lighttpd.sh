#!/usr/bin/env bash
# Requests per second of the monitor's web server against lighttpd, side by side with ab: the real
# kvPXUlvar (started through the emulated service manager on a host root of its own, watching the demo's
# services, printers, disk and counters) serves its home page and its current status page; lighttpd
# serves the same two pages, fetched from the service and saved as static files. Each page is measured
# at 1 and at 10 clients in BENCH_ROUNDS rounds (default 5), each round one run of ours and one of
# lighttpd's right after it, so that both see the machine as it is at that moment; the medians of the
# rates and their ratio ours / lighttpd are printed, first at the demo's size (2 services and 2 printers
# watched), then with the service restarted on a grown configuration of BENCH_SERVICES services and
# BENCH_PRINTERS printers (default 50 and 20), where the status page has a row for each. Needs a built
# tree (scripts/build); installs lighttpd and ab when they are missing.
#
#   bench/web_vs_lighttpd.sh            (BENCH_REQUESTS=N requests per run, default 5000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
requests="${BENCH_REQUESTS:-5000}"
rounds="${BENCH_ROUNDS:-5}"

if ! command -v ab >/dev/null || ! command -v lighttpd >/dev/null; then
  apt-get install -y lighttpd apache2-utils >/dev/null 2>&1 ||
    { apt-get update >/dev/null && apt-get install -y lighttpd apache2-utils >/dev/null; }
fi
for program in service/kvPXUlvar tools/kvpxhost/kvPXHost; do
  [ -x "$build/$program" ] || { echo "build first: $build/$program is missing" >&2; exit 1; }
done

# A free port below the kernel's range for outgoing connections: a port of that range, free when chosen,
# can be taken by another program's client (a busy machine has many) before the server binds it seconds
# later, and the run then fails.
free_port() {
  /usr/bin/python3 -c '
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(max(1024, low - 12000), low)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
'
}

work="$(mktemp -d /tmp/kvpx-web-bench.XXXXXX)"
export KVPX_HOST_ROOT="$work/root"
mkdir -p "$KVPX_HOST_ROOT"
chmod 0700 "$KVPX_HOST_ROOT"
host="$build/tools/kvpxhost/kvPXHost"
lighttpd_pid=""
cleanup() {
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  for svc in Spooler Schedule; do "$host" svc stop "$svc" >/dev/null 2>&1 || true; done
  if [ -n "$lighttpd_pid" ]; then kill "$lighttpd_pid" 2>/dev/null || true; fi
  # The demo's watcher of the stand-in services (a job of this script) would stop them again once this
  # script is gone, making the host root anew after it was removed. It ignores the signals that end the
  # demo, so it is killed outright (a wait for it would never end otherwise).
  for job in $(jobs -p); do kill -KILL "$job" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The demo's configuration (without its mail sink): what the status page reports on.
export KVPX_DEMO_WEB_PORT
KVPX_DEMO_WEB_PORT="$(free_port)"
. "$here/scripts/demo-on-exit.sh"
for step in 10-service 30-disk 30-performance 30-services 40-printers 40-web; do
  # shellcheck source=/dev/null
  . "$here/scripts/demo.d/$step.sh" >/dev/null
done
port="$KVPX_DEMO_WEB_PORT"

"$build/service/kvPXUlvar" /register >/dev/null
"$host" svc start kvPXUlvar >/dev/null
for _ in $(seq 1 300); do
  curl -fs -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
curl -fs -o /dev/null "http://127.0.0.1:$port/UlvarStatus.kvp" || { echo "the service does not answer" >&2; exit 1; }

# lighttpd serves the pages as the service wrote them a moment ago (fetched again for each size).
docroot="$work/lighttpd"
mkdir -p "$docroot"
lport="$(free_port)"
cat >"$work/lighttpd.conf" <<EOF
server.document-root = "$docroot"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$work/lighttpd-error.log"
mimetype.assign = (".htm" => "text/html", ".kvp" => "text/html")
EOF
curl -fs -o "$docroot/PXHome.htm" "http://127.0.0.1:$port/PXHome.htm"
lighttpd -D -f "$work/lighttpd.conf" &
lighttpd_pid=$!
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$lport/PXHome.htm" && break
  sleep 0.1
done

# Requests per second of one ab run (-l: the status page's length changes with its clock text).
rate() {
  local out
  out="$(ab -l -q -n "$requests" -c "$2" "$1" 2>&1)" || { echo "ab failed: $out" >&2; echo 0; return; }
  if ! grep -q '^Failed requests: *0' <<<"$out" || grep -q '^Non-2xx responses' <<<"$out"; then
    echo "ab saw failures on $1:" >&2
    grep -E '^(Failed|Non-2xx|Complete)' <<<"$out" >&2
  fi
  awk '/^Requests per second/ { print $4 }' <<<"$out"
}

# CPU ticks (user and system) a process has used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
tick_hz="$(getconf CLK_TCK)"

# Microseconds of CPU per request of TICKS spent over all rounds of one page and client count.
per_request() { awk -v t="$1" -v h="$tick_hz" -v n="$((requests * rounds))" 'BEGIN { print t * 1e6 / h / n }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Both pages at 1 and 10 clients, each row labelled with the size of the watched server; beside the
# rates, the CPU time each server spent per request over all rounds (less disturbed by a busy machine
# than the rates).
measure() {
  local size="$1" page bytes clients ours theirs ratio oursAll theirsAll ourPid oursTicks theirsTicks before
  ourPid="$("$host" svc list | awk -F'\t' '$1 == "kvPXUlvar" { print $3 }')"
  curl -fs -o "$docroot/PXHome.htm" "http://127.0.0.1:$port/PXHome.htm"
  curl -fs -o "$docroot/UlvarStatus.kvp" "http://127.0.0.1:$port/UlvarStatus.kvp"
  for page in PXHome.htm UlvarStatus.kvp; do
    bytes="$(stat -c %s "$docroot/$page")"
    for clients in 1 10; do
      ab -l -q -n 200 -c "$clients" "http://127.0.0.1:$port/$page" >/dev/null 2>&1 || true  # warm up
      ab -l -q -n 200 -c "$clients" "http://127.0.0.1:$lport/$page" >/dev/null 2>&1 || true
      oursAll="" theirsAll="" oursTicks=0 theirsTicks=0
      for _ in $(seq 1 "$rounds"); do
        before="$(ticks "$ourPid")"
        oursAll+="$(rate "http://127.0.0.1:$port/$page" "$clients")"$'\n'
        oursTicks=$((oursTicks + $(ticks "$ourPid") - before))
        before="$(ticks "$lighttpd_pid")"
        theirsAll+="$(rate "http://127.0.0.1:$lport/$page" "$clients")"$'\n'
        theirsTicks=$((theirsTicks + $(ticks "$lighttpd_pid") - before))
      done
      ours="$(grep . <<<"$oursAll" | median)"
      theirs="$(grep . <<<"$theirsAll" | median)"
      ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
      printf '%-9s %-12s %7d %8d %12.0f %12.0f %7s %10.0f %10.0f\n' "$size" "${page%.*}" "$clients" "$bytes" \
        "$ours" "$theirs" "$ratio" "$(per_request "$oursTicks")" "$(per_request "$theirsTicks")"
    done
  done
}

printf '%-9s %-12s %7s %8s %12s %12s %7s %10s %10s\n' size page clients bytes kvPXUlvar/s lighttpd/s ratio \
  cpu-us/req lighttpd
measure demo

# The grown server: custom service checks of running stand-in services and further monitored printers
# (with a queued document each and the demo printers' main checks), up to BENCH_SERVICES watched services
# and BENCH_PRINTERS printers; the service reads them when it starts again.
services="${BENCH_SERVICES:-50}"
printers="${BENCH_PRINTERS:-20}"
cv='Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion'
for n in $(seq 1 $((services - 2))); do
  name="BenchSvc$n"
  "$host" svc create "$name" "/bin/sleep 1000000" "Bench service $n" >/dev/null
  "$host" svc start "$name" >/dev/null
  key="$cv\\CustomServices\\Service$n"
  "$host" reg set "$key" Name string "$name" >/dev/null
  "$host" reg set "$key" DisplayName string "Bench service $n" >/dev/null
  "$host" reg set "$key" Enabled dword 1 >/dev/null
  "$host" reg set "$key" AlertLevel dword 1 >/dev/null
done
for n in $(seq 3 "$printers"); do
  "$host" printer add "BenchPrn$n" port="LPT$n:" share="BenchPrn$n" driver="Generic Laser" >/dev/null
  "$host" printer job-add "BenchPrn$n" "Report $n.doc" user=amy size=40960 pages=4 >/dev/null
  key="$cv\\Printers\\Printer$n"
  "$host" reg set "$key" Printer string "BenchPrn$n" >/dev/null
  for check in "Check Error Conditions" "Check Print Queue Length" "Check Printer Paused"; do
    "$host" reg set "$key\\$check" Enabled dword 1 >/dev/null
    "$host" reg set "$key\\$check" AlertLevel dword 1 >/dev/null
    "$host" reg set "$key\\$check" NonNotificationPeriod dword 15 >/dev/null
  done
  "$host" reg set "$key\\Check Print Queue Length" Threshold dword 5 >/dev/null
done
"$host" svc stop kvPXUlvar >/dev/null
for _ in $(seq 1 600); do
  "$host" svc status kvPXUlvar 2>/dev/null | grep -qi stopped && break
  sleep 0.1
done
"$host" svc start kvPXUlvar >/dev/null
shown=0
for _ in $(seq 1 600); do
  shown="$(curl -fs "http://127.0.0.1:$port/UlvarStatus.kvp" 2>/dev/null | grep -c 'Bench service' || true)"
  [ "$shown" -ge $((services - 2)) ] && break
  sleep 0.1
done
[ "$shown" -ge $((services - 2)) ] || echo "the status page shows $shown of the $((services - 2)) bench services" >&2
measure "${services}x$printers"
for n in $(seq 1 $((services - 2))); do "$host" svc stop "BenchSvc$n" >/dev/null 2>&1 || true; done
