"""An aiosmtpd handler that spools like kvpx_smtp_spool.SpoolHandler but takes its time over each
recipient, so that a test can end the client while a delivery is in flight.

    PYTHONPATH=tests/peers:THIS_DIR python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c slow_smtp_spool.SlowSpoolHandler DIR

Before each pause the handler adds a line to DIR/rcpt.log, so the test knows a recipient is being held;
nothing of that message has been stored yet.
"""

import asyncio
import os

from kvpx_smtp_spool import SpoolHandler


class SlowSpoolHandler(SpoolHandler):
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        with open(os.path.join(self.directory, "rcpt.log"), "a") as f:
            f.write(address + "\n")
        await asyncio.sleep(1.0)
        envelope.rcpt_tos.append(address)
        return "250 OK"
