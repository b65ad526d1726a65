#!/usr/bin/env bash
# The home page's latency with and without 60 slow clients: the real kvPXUlvar (its own host root, web
# reports on, no logon) is fetched once a second, first unloaded, then while 60 clients send their
# requests one byte a second and connect again whenever the server closes them. Prints how many fetches
# were served and the median latencies, and their ratio (loaded / unloaded). Needs a built tree.
#
#   bench/web_slow_clients.sh           (BENCH_FETCHES=N fetches per phase, default 20)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
fetches="${BENCH_FETCHES:-20}"
for program in service/kvPXUlvar tools/kvpxhost/kvPXHost; do
  [ -x "$build/$program" ] || { echo "build first: $build/$program is missing" >&2; exit 1; }
done

work="$(mktemp -d /tmp/kvpx-web-slow.XXXXXX)"
export KVPX_HOST_ROOT="$work/root"
mkdir -p "$KVPX_HOST_ROOT"
chmod 0700 "$KVPX_HOST_ROOT"
host="$build/tools/kvpxhost/kvPXHost"
cleanup() {
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export KVPX_DEMO_WEB_PORT
KVPX_DEMO_WEB_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
. "$here/scripts/demo-on-exit.sh"
for step in 10-service 40-web; do
  # shellcheck source=/dev/null
  . "$here/scripts/demo.d/$step.sh" >/dev/null
done
"$build/service/kvPXUlvar" /register >/dev/null
"$host" svc start kvPXUlvar >/dev/null
for _ in $(seq 1 300); do
  curl -fs -o /dev/null "http://127.0.0.1:$KVPX_DEMO_WEB_PORT/" && break
  sleep 0.1
done

/usr/bin/python3 - "$KVPX_DEMO_WEB_PORT" "$fetches" <<'PY'
import socket, statistics, sys, threading, time

port, fetches = int(sys.argv[1]), int(sys.argv[2])
SLOW = 60
REQUEST = b"GET /PXHome.htm HTTP/1.0\r\nX-Slow: " + b"a" * 200

def fetch():
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(b"GET /PXHome.htm HTTP/1.0\r\n\r\n")
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.startswith(b"HTTP/1.0 200 OK"), time.monotonic() - start

def phase():
    served, times = 0, []
    for _ in range(fetches):
        ok, seconds = fetch()
        served += ok
        times.append(seconds)
        time.sleep(1)
    return served, statistics.median(times)

stop = threading.Event()
reconnects = [0]

def slow_clients():
    clients = [None] * SLOW
    sent = [0] * SLOW
    while not stop.is_set():
        for i in range(SLOW):
            try:
                if clients[i] is None:
                    clients[i] = socket.create_connection(("127.0.0.1", port), timeout=5)
                    sent[i] = 0
                    reconnects[0] += 1
                clients[i].sendall(REQUEST[sent[i] % len(REQUEST):][:1])
                sent[i] += 1
            except OSError:
                if clients[i] is not None:
                    clients[i].close()
                clients[i] = None
        stop.wait(1)
    for c in clients:
        if c is not None:
            c.close()

served0, median0 = phase()
worker = threading.Thread(target=slow_clients)
worker.start()
time.sleep(2)
served1, median1 = phase()
stop.set()
worker.join()
print(f"unloaded:            {served0}/{fetches} served, median {median0 * 1000:.1f} ms")
print(f"60 slow clients:     {served1}/{fetches} served, median {median1 * 1000:.1f} ms "
      f"({reconnects[0]} slow connections made)")
print(f"ratio loaded/unloaded: {median1 / median0:.2f}")
PY
