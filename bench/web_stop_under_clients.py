#!/usr/bin/env python3
"""The clients of bench/web_stop_under_clients.sh, one kind per run; it runs until it is killed.

  web_stop_under_clients.py PORT KIND [USER PASSWORD]

Kinds: idle (nothing), guessers (wrong web passwords from 60 addresses), session (a command session
running "sleep 600" without a time-out), deaf-session (one whose process ignores SIGTERM and leaves a
child holding its output), connections (500 idle and 500 half-arrived connections), slow-readers (60
clients of an 8 MB image that never read), pipelining (clients that send several requests at once on
each connection), consoles (3 real-time consoles that never accept), spooler (a printer action while the
spooler does not answer; the script holds it), cups (the same while a CUPS server does not answer), big-page (the performance history of a large log, over
and over), arriving (new requests at once, one after the other, also while the stop runs). Prints
"ready" once the clients are at work.
"""
import re
import socket
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
KIND = sys.argv[2]
USER = sys.argv[3] if len(sys.argv) > 3 else ""
PASSWORD = sys.argv[4] if len(sys.argv) > 4 else ""


def connect(source="127.0.0.1", timeout=30.0):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", PORT))
    return s


def exchange(request, source="127.0.0.1"):
    s = connect(source)
    try:
        s.sendall(request)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return reply
            reply += chunk
    finally:
        s.close()


def post(target, fields, cookie=b"", source="127.0.0.1"):
    body = urllib.parse.urlencode(fields).encode()
    head = b"POST " + target.encode() + b" HTTP/1.0\r\nHost: 127.0.0.1:" + str(PORT).encode() + b"\r\n"
    if cookie:
        head += b"Cookie: " + cookie + b"\r\n"
    return head + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body


def forever(work):
    def run():
        while True:
            try:
                work()
            except OSError:
                time.sleep(0.05)
    threading.Thread(target=run, daemon=True).start()


def logon(source="127.0.0.1"):
    """The web password logon: the session's cookie and the form token of its page."""
    reply = exchange(post("/PXRExec.kvp", {"btnLogon": "Login", "hPassword": "bench"}, source=source))
    cookie = re.search(rb"Set-Cookie: ([^;\r]*)", reply)
    token = re.search(rb'name="hToken" value="([^"]*)"', reply)
    return (cookie.group(1) if cookie else b""), (token.group(1).decode() if token else "")


def command_session(commands):
    cookie, token = logon()
    # Sent without waiting for the answer, which comes only when the batch ends or the server stops.
    s = connect(timeout=None)
    s.sendall(post("/PXRExec.kvp", {"hUserID": USER, "hPassword": PASSWORD, "hCommands": commands,
                                    "hTimeout": "0", "RunBtn": "Run", "hToken": token}, cookie))
    return s


def console_message(code, payload):
    body = f"##{code}##{payload}"
    length = len("CSL##") + len(body)
    while True:
        total = len("CSL##") + len(str(length)) + len(body)
        if total == length:
            return f"CSL##{length}{body}".encode()
        length = total


def main():
    held = []
    if KIND == "guessers":
        for n in range(1, 61):
            source = f"127.0.1.{n}"
            forever(lambda source=source: exchange(
                post("/UlvarStatus.kvp", {"btnLogon": "Login", "hPassword": "wrong"}, source=source), source))
    elif KIND == "session":
        held.append(command_session("sleep 600"))
    elif KIND == "deaf-session":
        held.append(command_session("trap '' TERM HUP INT\nsleep 600 &\nsleep 600"))
    elif KIND == "connections":
        for n in range(1000):
            s = connect()
            if n % 2:
                s.send(b"GET /PXHome.htm HTTP/1.0\r\nX-Half: ")
            held.append(s)
    elif KIND == "slow-readers":
        for _ in range(60):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", PORT))
            s.send(b"GET /images/big.jpg HTTP/1.0\r\n\r\n")
            held.append(s)
    elif KIND == "pipelining":
        one = b"GET /UlvarStatus.kvp HTTP/1.0\r\n\r\n"
        for _ in range(8):
            forever(lambda: exchange(one * 20))
    elif KIND == "consoles":
        for _ in range(3):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            port = listener.getsockname()[1]
            held.append(listener)
            # The backlog filled, so that connects to it hang instead of being refused.
            for _ in range(4):
                f = socket.socket()
                f.setblocking(False)
                try:
                    f.connect(("127.0.0.1", port))
                except BlockingIOError:
                    pass
                held.append(f)
            forever(lambda port=port: (exchange(console_message(23, port)), time.sleep(0.5)))
    elif KIND in ("spooler", "cups"):
        cookie, token = logon()
        for _ in range(5):
            s = connect(timeout=None)
            s.sendall(b"GET /UlvarPrinters.kvp?Action=PausePrinter&Printer=Laser1&hToken=" + token.encode() +
                      b" HTTP/1.0\r\nCookie: " + cookie + b"\r\n\r\n")
            held.append(s)
    elif KIND == "big-page":
        cookie, _ = logon()
        for _ in range(4):
            forever(lambda: exchange(b"GET /UlvarPerfLog.kvp?Redisplay=Go&NoLines=2000000000 HTTP/1.0\r\n"
                                     b"Cookie: " + cookie + b"\r\n\r\n"))
    elif KIND == "arriving":
        for _ in range(4):
            forever(lambda: exchange(b"GET /PXHome.htm HTTP/1.0\r\n\r\n"))
    print("ready", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
