#!/usr/bin/env bash
# Alert road against a plain smtplib loop. Seeds a demo host (scripts/demo.d: web reports, the alert data
# file and the SQLite alert database on, one e-mail contact against the demo's aiosmtpd sink), starts the
# real kvPXUlvar under the emulated service manager, and then runs interleaved rounds: N alerts raised
# through the service (the configuration-check page's test alert, posted with the page's form token),
# timed until the N-th mail is at the
# sink; then a plain smtplib loop sending the same N mails (one connection each, as the service does) to
# the same sink; again ours, again smtplib, ... Prints each round, the medians and their ratio, the CPU
# per alert (the service process: its web worker raising the alert and its alert thread delivering it)
# against the CPU per mail of the smtplib loop, and, from one more round of ours under strace, the syncs
# (fsync, fdatasync, sync_file_range, syncfs, msync) per alert, split into the service's own files and the
# SQLite alert database that the demo reaches through ODBC.
#
# It runs once with the host root on /dev/shm and once on the real disk (/var/tmp), each with a host
# root, a service and a sink of its own; at the end of each it stops what it started (the service, the
# demo's stand-in services, the sink and the demo's watchers) before it removes the host root.
#
#   bench/alerts_vs_smtplib.sh [N]          (N defaults to 500)
#
# KVPX_BENCH_ROUNDS: rounds of each side (default 3). KVPX_BENCH_ROOT_DIRS: the places of the host roots
# (default "/dev/shm /var/tmp"). KVPX_BUILD_DIR: the build directory (default build/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVPX_BUILD_DIR:-$here/build}"
count="${1:-500}"
rounds="${KVPX_BENCH_ROUNDS:-3}"

if [ -z "${KVPX_BENCH_ONE_ROOT:-}" ]; then
  echo "alerts: $count, rounds: $rounds of each side, interleaved (the machine may be shared: compare ratios)"
  for base in ${KVPX_BENCH_ROOT_DIRS:-/dev/shm /var/tmp}; do
    [ -d "$base" ] || continue
    echo "== host root on $base ($(df --output=fstype "$base" | tail -1 | tr -d ' '))"
    KVPX_BENCH_ONE_ROOT="$base" "$0" "$count"
  done
  exit 0
fi

base="$KVPX_BENCH_ONE_ROOT"
export KVPX_HOST_ROOT="$(mktemp -d "$base/kvpx-alert-bench.XXXXXX")"
chmod 0700 "$KVPX_HOST_ROOT"
export KVPX_DEMO_WEB_PORT="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
host="$build/tools/kvpxhost/kvPXHost"

# Everything this script started, stopped before its host root goes: the service (waited for), the
# stand-in services, the sink, a private cupsd, and the demo's watchers, which would otherwise wake once
# this script is gone and write into the removed root again.
cleanup() {
  set +e
  "$host" svc stop kvPXUlvar >/dev/null 2>&1 || "$host" svc kill kvPXUlvar >/dev/null 2>&1
  for svc in Spooler Schedule; do
    "$host" svc stop "$svc" >/dev/null 2>&1 || "$host" svc kill "$svc" >/dev/null 2>&1
  done
  for pidfile in "$KVPX_HOST_ROOT/smtp-sink.pid" "$KVPX_HOST_ROOT/cups/cupsd.pid"; do
    if [ -f "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null; fi
  done
  local job
  for job in $(jobs -p); do
    { kill -KILL "$job" && wait "$job"; } 2>/dev/null
  done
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

/usr/bin/python3 - "$KVPX_HOST_ROOT" "$KVPX_DEMO_WEB_PORT" "$count" "$smtp_port" "$rounds" <<'PY'
import collections, glob, os, re, resource, shutil, smtplib, statistics, subprocess, sys, time
import urllib.request

root, web_port, count, smtp_port, rounds = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                            int(sys.argv[4]), int(sys.argv[5]))
mail_dir = os.path.join(root, "mail")
ticks = os.sysconf("SC_CLK_TCK")

def mails():
    return sorted(glob.glob(os.path.join(mail_dir, "*.eml")))

# The sink numbers its mails 0001, 0002, ... and puts a mail's .eml in place last, one mail after the
# other: the n-th mail is there once its own file is. The wait looks for that one name, so that it costs
# the same whether the directory holds 500 mails or 5000 (a listing of the whole directory every few ms
# took CPU from the side whose mails were still arriving, which was always ours).
def mail_there(n):
    return n <= 0 or os.path.exists(os.path.join(mail_dir, "%04d.eml" % n))

def wait_for(n, seconds):
    deadline = time.time() + seconds
    while not mail_there(n):
        if time.time() > deadline:
            sys.exit("only %d of %d mails arrived" % (len(mails()), n))
        time.sleep(0.005)

def service_pid():
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")[0]
            env = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
        except OSError:
            continue
        if cmd.endswith(b"/kvPXUlvar") and ("KVPX_HOST_ROOT=" + root).encode() in env:
            return int(pid)
    sys.exit("the service process was not found")

def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks

deadline = time.time() + 60
while True:
    try:
        urllib.request.urlopen("http://127.0.0.1:%d/" % web_port, timeout=5).read()
        break
    except Exception:
        if time.time() > deadline:
            sys.exit("the service's web server did not come up")
        time.sleep(0.2)
time.sleep(3)  # the start-up alerts (if any) are through
pid = service_pid()
# The test alert as the page's own form raises it: the page opens a session (its cookie) and carries the
# session's form token, which every posted form sends back.
url = "http://127.0.0.1:%d/PXConfigCheck.htm" % web_port
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
page = opener.open(url, timeout=30).read().decode("latin-1")
token = re.search(r'name="hToken" value="([^"]*)"', page)
if not token:
    sys.exit("the configuration-check page carries no form token")
form = ("hAlertLevel=1&hTriggerAlert=Click+Here&hToken=" + token.group(1)).encode()

def raise_alerts(n):
    for _ in range(n):
        opener.open(url, data=form, timeout=30).read()

def ours():
    before = len(mails())
    cpu = cpu_seconds(pid)
    start = time.time()
    raise_alerts(count)
    wait_for(before + count, 600)
    took = time.time() - start
    return took, cpu_seconds(pid) - cpu, mails()[before:before + count]

def theirs(sent):
    messages = [open(p, "rb").read() for p in sent]
    envelopes = [open(p[:-4] + ".envelope").read().split("\n") for p in sent]
    before = len(mails())
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    start = time.time()
    for data, env in zip(messages, envelopes):
        sender = env[0][len("MAIL FROM:"):]
        rcpts = [l[len("RCPT TO:"):] for l in env[1:] if l]
        with smtplib.SMTP("127.0.0.1", smtp_port) as s:
            s.sendmail(sender, rcpts, data)
    wait_for(before + count, 600)
    took = time.time() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    return took, (after.ru_utime - cpu.ru_utime) + (after.ru_stime - cpu.ru_stime)

our_times, our_cpu, their_times, their_cpu = [], [], [], []
for r in range(rounds):
    took, cpu, sent = ours()
    our_times.append(took)
    our_cpu.append(cpu)
    took2, cpu2 = theirs(sent)
    their_times.append(took2)
    their_cpu.append(cpu2)
    print("round %d: kvPXUlvar %.2f s (%.2f ms/alert, CPU %.2f ms/alert)  smtplib loop %.2f s "
          "(%.2f ms/mail, CPU %.2f ms/mail)" % (r + 1, took, 1000 * took / count, 1000 * cpu / count, took2,
                                               1000 * took2 / count, 1000 * cpu2 / count))
    sys.stdout.flush()
mo, mt = statistics.median(our_times), statistics.median(their_times)
print("median: kvPXUlvar %.2f s (%.2f ms/alert)  smtplib loop %.2f s (%.2f ms/mail)  ratio ours/smtplib: %.2f"
      % (mo, 1000 * mo / count, mt, 1000 * mt / count, mo / mt))
print("median CPU: kvPXUlvar %.2f ms/alert  smtplib loop %.2f ms/mail"
      % (1000 * statistics.median(our_cpu) / count, 1000 * statistics.median(their_cpu) / count))

# The syncs of one more round of ours, counted by strace attached to every thread of the service.
strace = shutil.which("strace")
if not strace:
    print("syncs per alert: strace is not installed")
    sys.exit(0)
traced = min(count, 100)
log = os.path.join(root, "syncs.strace")
tids = sorted(os.listdir("/proc/%d/task" % pid))
cmd = [strace, "-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,sync_file_range,syncfs,msync", "-o", log]
for tid in tids:
    cmd += ["-p", tid]
tracer = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
time.sleep(1)
before = len(mails())
raise_alerts(traced)
wait_for(before + traced, 600)
time.sleep(1)  # the alert log and the queue of the last alert
tracer.terminate()
tracer.wait()
kinds = collections.Counter()
pattern = re.compile(r"\b(fsync|fdatasync|sync_file_range|syncfs|msync)\(\d+<([^>]*)>")
for line in open(log):
    m = pattern.search(line)  # a call split by another thread's counts once, on its first half
    if not m:
        continue
    path = m.group(2)
    sqlite = re.search(r"\.db(-journal|-wal)?$", path) or path == os.path.join(root, "monitor")
    kinds["SQLite alert database" if sqlite else "kvPXUlvar's own"] += 1
total = sum(kinds.values())
print("syncs per alert (%d alerts under strace): %.2f in all; %s" % (
    traced, total / traced,
    ", ".join("%s %.2f" % (k, v / traced) for k, v in sorted(kinds.items())) or "none"))
PY
