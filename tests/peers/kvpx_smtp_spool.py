"""An aiosmtpd handler that keeps every message exactly as it arrived.

    PYTHONPATH=tests/peers /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c kvpx_smtp_spool.SpoolHandler DIR

Each message becomes DIR/NNNN.envelope (the MAIL FROM and RCPT TO addresses, one per line) and
DIR/NNNN.eml (the message data as received, after the server removed the dot-stuffing). The .eml file is
renamed into place last, so a reader that sees it sees both files whole.
"""

import os


class SpoolHandler:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("SpoolHandler needs the spool directory")
        return cls(args[0])

    def _write(self, path, data):
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, path)

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.directory, "%04d" % self.count)
        lines = ["MAIL FROM:" + envelope.mail_from] + ["RCPT TO:" + r for r in envelope.rcpt_tos]
        self._write(base + ".envelope", ("\n".join(lines) + "\n").encode())
        self._write(base + ".eml", envelope.original_content)
        return "250 OK"
