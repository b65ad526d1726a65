#!/usr/bin/env python3
"""The clients of bench/web_hostile_clients.sh (which starts the service and reads what this prints).

  web_hostile_clients.py PORT SECONDS phases           the normal client beside each kind of hostile client
  web_hostile_clients.py PORT SECONDS guessers         only the 60 guessing addresses, for SECONDS
  web_hostile_clients.py PORT 0 session:USER:PASSWORD  one command session running "sleep 600"
"""
import re
import resource
import socket
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2])
MODE = sys.argv[3]


def exchange(request, source="127.0.0.1", timeout=15.0, read=True):
    s = socket.socket()
    s.settimeout(timeout)
    try:
        s.bind((source, 0))
        s.connect(("127.0.0.1", PORT))
        s.sendall(request)
        if not read:
            return s
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        return reply
    finally:
        if read:
            s.close()


def normal_client(stop, counts):
    while not stop.is_set():
        try:
            reply = exchange(b"GET /PXHome.htm HTTP/1.0\r\n\r\n")
            counts["served" if reply.startswith(b"HTTP/1.0 200 OK") else "refused"] += 1
        except OSError:
            counts["failed"] += 1
        stop.wait(0.05)


def looping(stop, request, source):
    while not stop.is_set():
        try:
            exchange(request, source)
        except OSError:
            stop.wait(0.01)


def guessing(stop, source):
    body = b"btnLogon=Login+to+Kolvane&hPassword=wrong"
    request = (b"POST /UlvarStatus.kvp HTTP/1.0\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" +
               body)
    looping(stop, request, source)


def connect_without_waiting(port):
    """A socket whose connect to the port has begun (it need not be accepted yet); None when it failed."""
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return None
    return s


def web_logon(source):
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


def command_guessing(stop, source):
    # A session of its own (the right web password), then wrong passwords of a real account at the
    # command session's logon, checked by PAM.
    try:
        cookie, token = web_logon(source)
    except OSError:
        return
    form = urllib.parse.urlencode({"hUserID": "root", "hPassword": "wrong", "hCommands": "true",
                                   "RunBtn": "Run", "hToken": token}).encode()
    request = (b"POST /PXRExec.kvp HTTP/1.0\r\nCookie: " + cookie + b"\r\nContent-Length: " +
               str(len(form)).encode() + b"\r\n\r\n" + form)
    looping(stop, request, source)


def connection_hoarder(stop, count):
    # Holds count connections, each with the first line of a request that never ends, and opens new ones
    # as the server closes them.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 512)), hard))
    held = []
    while not stop.is_set():
        while len(held) < count and not stop.is_set():
            s = connect_without_waiting(PORT)
            if s is None:
                break
            held.append(s)
        stop.wait(0.2)
        kept = []
        for s in held:
            try:
                s.send(b"GET / HTTP/1.0\r\n")
                if s.recv(1, socket.MSG_DONTWAIT) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            kept.append(s)
        held = kept
    for s in held:
        s.close()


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


def deaf_console(stop):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        f = connect_without_waiting(port)
        if f is not None:
            fillers.append(f)
    while not stop.is_set():
        try:
            exchange(console_message(23, port))
        except OSError:
            pass
        stop.wait(1)
    for f in fillers:
        f.close()
    listener.close()


def phase(name, hostile):
    stop = threading.Event()
    counts = {"served": 0, "refused": 0, "failed": 0}
    threads = [threading.Thread(target=target, args=(stop,) + args) for target, args in hostile]
    for t in threads:
        t.start()
    time.sleep(1)
    normal = threading.Thread(target=normal_client, args=(stop, counts))
    normal.start()
    time.sleep(SECONDS)
    stop.set()
    normal.join()
    for t in threads:
        t.join()
    total = sum(counts.values())
    share = 100.0 * counts["served"] / total if total else 0.0
    print(f"{name:<44} {counts['served']:>5}/{total:<5} served ({share:5.1f} %)", flush=True)


def refused_sources():
    # 127.0.0.1 (and so 127.0.0.1x, 127.0.0.1xx) is allowed; these are not.
    return [f"127.0.0.{n}" for n in list(range(2, 10)) + list(range(20, 32))]


if MODE == "phases":
    head = b"HEAD / HTTP/1.0\r\n\r\n"
    get = b"GET / HTTP/1.0\r\n\r\n"
    phase("unloaded", [])
    phase("one HEAD loop", [(looping, (head, "127.0.0.1"))])
    phase("20 loops from refused addresses", [(looping, (get, a)) for a in refused_sources()])
    phase("wrong passwords from 60 addresses", [(guessing, (f"127.0.1.{n}",)) for n in range(1, 61)])
    phase("60 clients of an 8 MB image, never reading", [(non_reader, ()) for _ in range(60)])
    phase("3 consoles that never accept", [(deaf_console, ()) for _ in range(3)])
    phase("wrong command-session logons, 60 addresses", [(command_guessing, (f"127.0.1.{n}",)) for n in range(1, 61)])
    phase("3000 connections never ending their request", [(connection_hoarder, (3000,))])
elif MODE == "guessers":
    stop = threading.Event()
    threads = [threading.Thread(target=guessing, args=(stop, f"127.0.1.{n}")) for n in range(1, 61)]
    for t in threads:
        t.start()
    time.sleep(SECONDS)
    stop.set()
    for t in threads:
        t.join()
elif MODE.startswith("session:"):
    _, user, password = MODE.split(":", 2)
    cookie, token = web_logon("127.0.0.1")
    form = urllib.parse.urlencode({"hUserID": user, "hPassword": password, "hCommands": "sleep 600",
                                   "hTimeout": "0", "RunBtn": "Run", "hToken": token}).encode()
    try:
        exchange(b"POST /PXRExec.kvp HTTP/1.0\r\nCookie: " + cookie + b"\r\nContent-Length: " +
                 str(len(form)).encode() + b"\r\n\r\n" + form, timeout=120)
    except OSError:
        pass
