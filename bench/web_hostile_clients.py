#!/usr/bin/env python3
"""The clients of bench/web_hostile_clients.sh (which starts the service and reads what this prints).

  web_hostile_clients.py PORT SECONDS phases [FILTER]  the normal client beside each kind of hostile client
                                                       (FILTER: only the phases whose name holds one of its
                                                       comma-separated words)
  web_hostile_clients.py PORT SECONDS guessers         only the 60 guessing addresses, for SECONDS
  web_hostile_clients.py PORT 0 session:USER:PASSWORD  one command session running "sleep 600"

Environment: BENCH_LOG (the service's log file: each phase prints the lines it added), BENCH_USER and
BENCH_PASSWORD (a local account: the command-session phases), BENCH_SERVICES_DB (the service database:
the phase that locks it), BENCH_PRINTER (a printer of the host: the printer-page phases).
"""
import multiprocessing
import os
import subprocess
import re
import resource
import socket
import sqlite3
import struct
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2])
MODE = sys.argv[3]
FILTER = [w for w in (sys.argv[4] if len(sys.argv) > 4 else "").split(",") if w]
LOG = os.environ.get("BENCH_LOG", "")
USER = os.environ.get("BENCH_USER", "")
PASSWORD = os.environ.get("BENCH_PASSWORD", "")
SERVICES_DB = os.environ.get("BENCH_SERVICES_DB", "")
PRINTER = os.environ.get("BENCH_PRINTER", "")

HOME = b"GET /PXHome.htm HTTP/1.0\r\n\r\n"
HOSTILE_PROCESSES = 4
# The hostile clients' logons go one at a time, across their processes.
SETUP_LOCK = multiprocessing.Lock()


def raise_descriptor_limit(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 512)), hard))


def connect(source="127.0.0.1", timeout=15.0, receive_buffer=0):
    s = socket.socket()
    s.settimeout(timeout)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    try:
        # Only another source address is bound: a bind to port 0 takes no port that a closed connection
        # still holds (TIME-WAIT), and the phases that loop leave tens of thousands of those, where a
        # plain connect may take such a port again.
        if source != "127.0.0.1":
            s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
    except OSError:
        s.close()
        raise
    return s


def read_to_end(s):
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return reply
        reply += chunk


def exchange(request, source="127.0.0.1", timeout=15.0, read=True):
    s = connect(source, timeout)
    try:
        s.sendall(request)
        if not read:
            return s
        return read_to_end(s)
    finally:
        if read:
            s.close()


def reset(s):
    """Closes with a reset instead of the orderly end."""
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    s.close()


def normal_client(stop, counts, latencies):
    while not stop.is_set():
        began = time.monotonic()
        try:
            reply = exchange(HOME)
            served = reply.startswith(b"HTTP/1.0 200 OK")
            counts["served" if served else "refused"] += 1
            if not served:
                counts["why"] = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "no reply"
        except OSError as error:
            counts["failed"] += 1
            counts["why"] = f"{type(error).__name__}: {error}"
        latencies.append(time.monotonic() - began)
        stop.wait(0.05)


def looping(stop, request, source):
    while not stop.is_set():
        try:
            exchange(request, source)
        except OSError:
            stop.wait(0.01)


def looping_unread(stop, request, source):
    # Sends the request and closes at once, reading nothing.
    while not stop.is_set():
        try:
            s = connect(source)
            s.sendall(request)
            s.close()
        except OSError:
            stop.wait(0.01)


def guessing(stop, source):
    body = b"btnLogon=Login+to+Kolvane&hPassword=wrong"
    request = (b"POST /UlvarStatus.kvp HTTP/1.0\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" +
               body)
    looping(stop, request, source)


def connect_without_waiting(port, source=None):
    """A socket whose connect to the port has begun (it need not be accepted yet); None when it failed."""
    s = socket.socket()
    s.setblocking(False)
    try:
        if source:
            s.bind((source, 0))
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return None
    return s


def web_logon(source="127.0.0.1"):
    """The web password logon from the address: the session's cookie and the form token of its pages."""
    body = b"btnLogon=Login+to+Kolvane&hPassword=bench"
    reply = exchange(b"POST /PXRExec.kvp HTTP/1.0\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" +
                     body, source)
    cookie = b""
    for line in reply.split(b"\r\n"):
        if line.lower().startswith(b"set-cookie: "):
            cookie = line[12:].split(b";")[0]
    token = re.search(rb'name="hToken" value="([^"]*)"', reply)
    return cookie, token.group(1).decode() if token else ""


def post(target, cookie, fields):
    form = urllib.parse.urlencode(fields).encode()
    return (b"POST " + target + b" HTTP/1.0\r\nCookie: " + cookie + b"\r\nContent-Length: " +
            str(len(form)).encode() + b"\r\n\r\n" + form)


def command_guessing(stop, source):
    # A session of its own (the right web password), then wrong passwords of a real account at the
    # command session's logon, checked by PAM.
    try:
        cookie, token = web_logon(source)
    except OSError:
        return
    looping(stop, post(b"/PXRExec.kvp", cookie, {"hUserID": "root", "hPassword": "wrong", "hCommands": "true",
                                                "RunBtn": "Run", "hToken": token}), source)


def command_session(stop, commands, timeout_text, loop):
    # A session of its own that runs the commands as the bench's user, once or again and again. The
    # logons go one at a time (the service checks one logon per address at a time): the web password,
    # then the user's, with a batch that ends at once; the session keeps the user's logon for the rest.
    try:
        with SETUP_LOCK:
            cookie, token = web_logon()
            exchange(post(b"/PXRExec.kvp", cookie, {"hUserID": USER, "hPassword": PASSWORD, "hCommands": "true",
                                                   "hTimeout": "0", "RunBtn": "Run", "hToken": token}))
    except OSError:
        return
    request = post(b"/PXRExec.kvp", cookie, {"hUserID": USER, "hCommands": commands,
                                            "hTimeout": timeout_text, "RunBtn": "Run", "hToken": token})
    while not stop.is_set():
        try:
            s = connect(timeout=1.0)
            s.sendall(request)
            # Kept open until the answer or the end of the phase.
            while not stop.is_set():
                try:
                    if not s.recv(65536):
                        break
                except socket.timeout:
                    continue
            s.close()
        except OSError:
            stop.wait(0.1)
        if not loop:
            stop.wait(SECONDS + 5)


def printer_page_loop(stop, target):
    # The printer pages behind the logon, again and again, from a session of its own.
    try:
        with SETUP_LOCK:
            cookie, token = web_logon()
    except OSError:
        return
    request = (b"GET " + target.replace(b"TOKEN", token.encode()) + b" HTTP/1.0\r\nCookie: " + cookie +
               b"\r\n\r\n")
    looping(stop, request, "127.0.0.1")


def status_loop(stop):
    looping(stop, b"GET /UlvarStatus.kvp HTTP/1.0\r\n\r\n", "127.0.0.1")


def database_locker(stop):
    # Holds the service database locked for writing by another process's connection, as a tool that
    # stopped in the middle of its transaction would.
    if not SERVICES_DB:
        return
    db = sqlite3.connect(SERVICES_DB, timeout=30, isolation_level=None)
    db.execute("BEGIN IMMEDIATE")
    db.execute("CREATE TABLE bench_lock(x)")
    stop.wait(SECONDS + 5)
    db.execute("ROLLBACK")
    db.close()


def holding(stop, count, first_bytes, source=None, trickle=None):
    # Holds count connections, each sent first_bytes (and then trickle, one byte a second, when given),
    # and opens new ones as the server closes them.
    raise_descriptor_limit(count)
    held = []
    sent = {}
    while not stop.is_set():
        while len(held) < count and not stop.is_set():
            s = connect_without_waiting(PORT, source)
            if s is None:
                break
            held.append(s)
            sent[s] = False
        stop.wait(1.0 if trickle else 0.2)
        kept = []
        for s in held:
            try:
                if not sent[s]:
                    if first_bytes:
                        s.send(first_bytes)
                    sent[s] = True
                elif trickle:
                    s.send(trickle)
                if s.recv(1, socket.MSG_DONTWAIT) == b"":
                    raise OSError
            except BlockingIOError:
                pass
            except OSError:
                sent.pop(s, None)
                s.close()
                continue
            kept.append(s)
        held = kept
    for s in held:
        s.close()


def connection_hoarder(stop, count):
    holding(stop, count, b"GET / HTTP/1.0\r\n")


def huge_headers(stop, byte_by_byte):
    # Headers of a POST that stay just below the 1 MiB bound and never end, sent in pieces as fast as
    # the server takes them (one byte per segment when byte_by_byte).
    line = b"X-Filler: " + b"a" * 1000 + b"\r\n"
    while not stop.is_set():
        try:
            s = connect(timeout=2.0)
            if byte_by_byte:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.sendall(b"POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 10\r\n")
            total = 0
            began = time.monotonic()
            while total < 1040000 and not stop.is_set() and time.monotonic() - began < 9:
                if byte_by_byte:
                    for _ in range(200):
                        s.send(b"a")
                    total += 200
                else:
                    s.sendall(line)
                    total += len(line)
            s.close()
        except OSError:
            stop.wait(0.05)


def resetting(stop, moment):
    # Connections reset at one moment of their life.
    while not stop.is_set():
        try:
            s = connect(timeout=2.0)
            if moment == "connected":
                reset(s)
                continue
            if moment == "half a request":
                s.sendall(b"GET /PXHome.htm HT")
                reset(s)
                continue
            if moment == "the request sent":
                s.sendall(HOME)
                reset(s)
                continue
            # During a large reply.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /images/big.jpg HTTP/1.0\r\n\r\n")
            s.recv(4096)
            reset(s)
        except OSError:
            stop.wait(0.01)


def half_closer(stop):
    while not stop.is_set():
        try:
            s = connect()
            s.sendall(HOME)
            s.shutdown(socket.SHUT_WR)
            read_to_end(s)
            s.close()
        except OSError:
            stop.wait(0.01)


def trickle_reader(stop):
    # Reads an 8 MB image one byte a second through a small window.
    while not stop.is_set():
        try:
            s = connect(receive_buffer=2048)
            s.sendall(b"GET /images/big.jpg HTTP/1.0\r\n\r\n")
            while not stop.is_set():
                if not s.recv(1):
                    break
                stop.wait(1)
            s.close()
        except OSError:
            stop.wait(0.5)


def non_reader(stop):
    held = None
    while not stop.is_set():
        try:
            if held is None:
                held = exchange(b"GET /images/big.jpg HTTP/1.0\r\n\r\n", read=False)
            # Never read; find out only whether the server closed (the reply deadline).
            held.settimeout(0)
            try:
                if held.recv(1, socket.MSG_PEEK) == b"":
                    held.close()
                    held = None
            except BlockingIOError:
                pass
            except OSError:
                held.close()
                held = None
        except OSError:
            held = None
        stop.wait(1)
    if held is not None:
        held.close()


def console_message(code, payload):
    body = f"##{code}##{payload}"
    length = len("CSL##") + len(body)
    while True:
        total = len("CSL##") + len(str(length)) + len(body)
        if total == length:
            return f"CSL##{length}{body}".encode()
        length = total


def console_listener(kind):
    """A console's own listener that never accepts, accepts and never reads, or resets what it accepts."""
    listener = socket.socket()
    if kind == "never reads":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
    # A port still held by a closed connection (TIME-WAIT) may be taken.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0 if kind == "never accepts" else 64)
    fillers = []
    if kind == "never accepts":
        # The backlog filled, so that the service's connects are not taken.
        for _ in range(4):
            f = connect_without_waiting(listener.getsockname()[1])
            if f is not None:
                fillers.append(f)
    return listener, fillers


def console(stop, kind, code):
    listener, fillers = console_listener(kind)
    port = listener.getsockname()[1]
    taken = []

    def accept():
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                c, _ = listener.accept()
            except OSError:
                continue
            if kind == "resets":
                reset(c)
            else:
                taken.append(c)

    acceptor = None
    if kind != "never accepts":
        acceptor = threading.Thread(target=accept)
        acceptor.start()
    while not stop.is_set():
        try:
            exchange(console_message(code, port))
        except OSError:
            pass
        stop.wait(1)
    if acceptor:
        acceptor.join()
    for c in taken + fillers:
        c.close()
    listener.close()


def console_registrar(stop, ports):
    # One console registering itself again and again, for real-time activity, under many ports of one
    # address that all accept and read.
    listeners = []
    for _ in range(ports):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        listener.setblocking(False)
        listeners.append(listener)

    def drain():
        while not stop.is_set():
            for listener in listeners:
                try:
                    c, _ = listener.accept()
                    c.close()
                except OSError:
                    pass
            stop.wait(0.01)

    drainer = threading.Thread(target=drain)
    drainer.start()
    while not stop.is_set():
        for listener in listeners:
            if stop.is_set():
                break
            try:
                exchange(console_message(23, listener.getsockname()[1]))
            except OSError:
                pass
    drainer.join()
    for listener in listeners:
        listener.close()


def log_lines():
    if not LOG:
        return 0
    try:
        with open(LOG, "rb") as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def hostile_group(stop, group):
    threads = [threading.Thread(target=target, args=(stop,) + args) for target, args in group]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def normal_process(stop, results):
    counts = {"served": 0, "refused": 0, "failed": 0, "why": ""}
    latencies = []
    normal_client(stop, counts, latencies)
    results.put((counts, latencies))


def phase(name, hostile, after=None):
    if FILTER and not any(word in name for word in FILTER):
        return
    # The normal client runs in a process of its own, and the hostile clients in a few others, so that
    # what the normal client waits for is the server, not the interpreter's lock.
    stop = multiprocessing.Event()
    results = multiprocessing.Queue()
    lines_before = log_lines()
    groups = [hostile[i::HOSTILE_PROCESSES] for i in range(HOSTILE_PROCESSES)]
    workers = [multiprocessing.Process(target=hostile_group, args=(stop, g)) for g in groups if g]
    for w in workers:
        w.start()
    time.sleep(1)
    normal = multiprocessing.Process(target=normal_process, args=(stop, results))
    normal.start()
    time.sleep(SECONDS)
    stop.set()
    counts, latencies = results.get()
    normal.join()
    for w in workers:
        w.join(SECONDS + 60)
        if w.is_alive():
            w.kill()
    total = counts["served"] + counts["refused"] + counts["failed"]
    share = 100.0 * counts["served"] / total if total else 0.0
    latencies.sort()
    slowest = latencies[-1] if latencies else 0.0
    p95 = latencies[int(0.95 * (len(latencies) - 1))] if latencies else 0.0
    added = log_lines() - lines_before
    print(f"{name:<52} {counts['served']:>5}/{total:<5} served ({share:5.1f} %)  p95 {p95:6.2f} s  "
          f"max {slowest:6.2f} s  log +{added}" +
          (f"  ({counts['refused']} refused, {counts['failed']} failed; {counts['why']})"
           if total != counts["served"] else ""),
          flush=True)
    if after:
        after()
    # What the hostile clients left behind (reading slots, lingering closes) is let go before the next.
    time.sleep(3)


def refused_sources():
    # 127.0.0.1 (and so 127.0.0.1x, 127.0.0.1xx) is allowed; these are not.
    return [f"127.0.0.{n}" for n in list(range(2, 10)) + list(range(20, 32))]


def allowed_sources(count):
    return [f"127.0.1.{n}" for n in range(1, count + 1)]


def each(count, target, *args):
    return [(target, args) for _ in range(count)]


def from_each(sources, target, request):
    return [(target, (request, source)) for source in sources]


if MODE == "phases":
    head = b"HEAD / HTTP/1.0\r\n\r\n"
    get = b"GET / HTTP/1.0\r\n\r\n"
    too_long = b"POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 1100000\r\n\r\n" + b"a" * 1100000
    pipeline = b"GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n" * 100
    phase("unloaded", [])
    # Refusals and errors, by one client and by many addresses.
    phase("one HEAD loop", [(looping, (head, "127.0.0.1"))])
    phase("HEAD loops from 20 addresses", from_each(allowed_sources(20), looping, head))
    phase("20 loops from refused addresses", from_each(refused_sources(), looping, get))
    phase("404 loops from 20 addresses", from_each(allowed_sources(20), looping, b"GET /NoSuchPage.kvp HTTP/1.0\r\n\r\n"))
    phase("request line without a version, 20 addresses", from_each(allowed_sources(20), looping, b"GET /\r\n\r\n"))
    phase("unknown method, 20 addresses", from_each(allowed_sources(20), looping_unread, b"PUT / HTTP/1.0\r\n\r\n"))
    phase("too long requests (413), 20 addresses", from_each(allowed_sources(20), looping, too_long))
    phase("missing image loops, 20 addresses", from_each(allowed_sources(20), looping, b"GET /images/none.jpg HTTP/1.0\r\n\r\n"))
    phase("bad console messages, 20 addresses", from_each(allowed_sources(20), looping, b"CSL##abc##5##1234"))
    phase("unknown console requests, 20 addresses", from_each(allowed_sources(20), looping, console_message(99, 1234)))
    phase("console messages from refused addresses", from_each(refused_sources(), looping, console_message(5, 1234)))
    phase("pipelines of 100 keep-alive GETs, 20 addresses", from_each(allowed_sources(20), looping, pipeline))
    phase("HEADs sent before the refusal is read", from_each(allowed_sources(20), looping, head * 50))
    # Logons.
    phase("wrong passwords from 60 addresses", [(guessing, (a,)) for a in allowed_sources(60)])
    phase("wrong command-session logons, 60 addresses", [(command_guessing, (a,)) for a in allowed_sources(60)])
    # Clients that wait, send slowly or do not read.
    phase("2000 connections that send nothing", [(holding, (2000, b""))])
    phase("3000 connections never ending their request", [(connection_hoarder, (3000,))])
    phase("slowloris, 1000 connections of one address", [(holding, (1000, b"G", None, b"E"))])
    phase("slowloris, 60 addresses of 20 connections", [(holding, (20, b"G", a, b"E")) for a in allowed_sources(60)])
    phase("bodies slower than the deadline, 500 connections",
          [(holding, (500, b"POST /PXConfigCheck.kvp HTTP/1.0\r\nContent-Length: 100000\r\n\r\n", None, b"a"))])
    phase("headers near 1 MiB, 20 clients", each(20, huge_headers, False))
    phase("headers near 1 MiB a byte a segment, 8 clients", each(8, huge_headers, True))
    for moment in ("connected", "half a request", "the request sent", "a large reply"):
        phase(f"resets once {moment}, 20 clients", each(20, resetting, moment))
    phase("half-closed requests, 20 clients", each(20, half_closer))
    phase("60 clients reading an 8 MB image a byte a second", each(60, trickle_reader))
    phase("60 clients of an 8 MB image, never reading", each(60, non_reader))
    # Consoles.
    phase("3 consoles that never accept", each(3, console, "never accepts", 23))
    phase("3 consoles that accept and never read", each(3, console, "never reads", 23))
    phase("3 consoles that reset", each(3, console, "resets", 23))
    phase("one console registering 500 ports again and again", [(console_registrar, (500,))])
    # Waits of the service's own inside an answer.
    if USER:
        def end_batches():
            subprocess.run(["pkill", "-u", USER], check=False)
            time.sleep(2)
        phase("50 command sessions running sleep 600", each(50, command_session, "sleep 600", "0", False),
              end_batches)
        phase("command sessions writing 100 MB, 4 clients",
              each(4, command_session, "head -c 100000000 /dev/zero | tr '\\0' a", "0", True), end_batches)
    if SERVICES_DB:
        phase("60 status page loops, the service database locked",
              [(database_locker, ())] + each(60, status_loop))
    if PRINTER:
        quoted = urllib.parse.quote(PRINTER).encode()
        phase("60 printer page loops, the spooler hung", each(60, printer_page_loop, b"/UlvarPrinters.kvp?Printer=" + quoted))
        phase("60 printer action loops, the spooler hung",
              each(60, printer_page_loop, b"/UlvarPrinters.kvp?Action=PausePrinter&Printer=" + quoted + b"&hToken=TOKEN"))
        phase("60 status page loops, the spooler hung", each(60, status_loop))
elif MODE == "guessers":
    stop = threading.Event()
    threads = [threading.Thread(target=guessing, args=(stop, a)) for a in allowed_sources(60)]
    for t in threads:
        t.start()
    time.sleep(SECONDS)
    stop.set()
    for t in threads:
        t.join()
elif MODE.startswith("session:"):
    _, user, password = MODE.split(":", 2)
    cookie, token = web_logon("127.0.0.1")
    try:
        exchange(post(b"/PXRExec.kvp", cookie, {"hUserID": user, "hPassword": password, "hCommands": "sleep 600",
                                               "hTimeout": "0", "RunBtn": "Run", "hToken": token}), timeout=120)
    except OSError:
        pass
