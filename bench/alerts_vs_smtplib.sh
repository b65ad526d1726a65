#!/usr/bin/env bash
# Alert road against a plain smtplib loop. Seeds a demo host (scripts/demo.d: web reports, the alert data
# file and the SQLite alert database on, one e-mail contact against the demo's aiosmtpd sink), starts the
# real kvPXUlvar under the emulated service manager, raises N alerts through it (the configuration-check
# page's test alert) and times them until the N-th mail is at the sink; then a plain smtplib loop sends the
# same N mails (one connection each, as the service does) to the same sink. Prints both times and the
# ratio ours / smtplib.
#
#   bench/alerts_vs_smtplib.sh [N]          (N defaults to 500)
#
# KVPX_BENCH_ROOT_DIR: where the temporary host root goes (default /dev/shm when it exists, else /tmp).
# KVPX_BUILD_DIR: the build directory (default build/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
count="${1:-500}"
base="${KVPX_BENCH_ROOT_DIR:-$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)}"
export KVPX_HOST_ROOT="$(mktemp -d "$base/kvpx-alert-bench.XXXXXX")"
chmod 0700 "$KVPX_HOST_ROOT"
export KVPX_DEMO_WEB_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
host="$build/tools/kvpxhost/kvPXHost"

cleanup() {
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || true
  for svc in Spooler Schedule; do "$host" svc stop "$svc" >/dev/null 2>&1 || true; done
  if [ -f "$KVPX_HOST_ROOT/smtp-sink.pid" ]; then kill "$(cat "$KVPX_HOST_ROOT/smtp-sink.pid")" 2>/dev/null || true; fi
  rm -rf "$KVPX_HOST_ROOT"
}
trap cleanup EXIT

. "$here/scripts/demo-on-exit.sh"
for step in "$here"/scripts/demo.d/*.sh; do
  # shellcheck source=/dev/null
  . "$step" >/dev/null
done
"$build/service/kvPXUlvar" /register >/dev/null
"$host" svc start kvPXUlvar >/dev/null
smtp_port="$("$host" reg get 'Software\Holmar\Kolvane Pyxon File And Print Monitor\CurrentVersion\Contacts' \
  'E-Mail Server Port')"

/usr/bin/python3 - "$KVPX_HOST_ROOT" "$KVPX_DEMO_WEB_PORT" "$count" "$smtp_port" <<'PY'
import glob, os, smtplib, sys, time, urllib.request

root, web_port, count, smtp_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mail_dir = os.path.join(root, "mail")

def mails():
    return sorted(glob.glob(os.path.join(mail_dir, "*.eml")))

def wait_for(n, seconds):
    deadline = time.time() + seconds
    while len(mails()) < n:
        if time.time() > deadline:
            sys.exit("only %d of %d mails arrived" % (len(mails()), n))
        time.sleep(0.005)

# The web server is up and the start-up alerts (if any) are through.
deadline = time.time() + 60
while True:
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/" % web_port, timeout=5).read()
        break
    except Exception:
        if time.time() > deadline:
            sys.exit("the service's web server did not come up")
        time.sleep(0.2)
time.sleep(3)
before = len(mails())

url = "http://127.0.0.1:%d/PXConfigCheck.htm?hAlertLevel=1&hTriggerAlert=Click+Here" % web_port
start = time.time()
for _ in range(count):
    urllib.request.urlopen(url, timeout=30).read()
wait_for(before + count, 600)
ours = time.time() - start

sent = mails()[before:before + count]
messages = [open(p, "rb").read() for p in sent]
envelopes = [open(p[:-4] + ".envelope").read().split("\n") for p in sent]
start = time.time()
for data, env in zip(messages, envelopes):
    sender = env[0][len("MAIL FROM:"):]
    rcpts = [l[len("RCPT TO:"):] for l in env[1:] if l]
    with smtplib.SMTP("127.0.0.1", smtp_port) as s:
        s.sendmail(sender, rcpts, data)
wait_for(before + 2 * count, 600)
theirs = time.time() - start
print("alerts: %d  kvPXUlvar: %.2f s (%.1f ms/alert)  smtplib loop: %.2f s (%.1f ms/mail)  ratio: %.2f"
      % (count, ours, 1000 * ours / count, theirs, 1000 * theirs / count, ours / theirs))
PY
