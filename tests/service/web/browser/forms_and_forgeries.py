"""A browser session against the real service: the service's own links and forms act (a printer paused
from its link, a command run through the command session's form), and pages of other sites that make the
same browser send forged requests (an image that resumes the printer, a form posted to the command
session; links to the logout and to a page, which the browser follows without its session cookie) are
refused or leave the session alone. Prints one JSON object with what each step saw; the test that runs
this checks it and what became of the printer and the commands.

Usage: forms_and_forgeries.py PORT USER PASSWORD PROBE_DIR"""

import http.server
import json
import sys
import threading

from cdp import Browser


def attacker_page(target, probe, user):
    return f"""<html><body>
<img src="{target}/UlvarPrinters.kvp?Action=ResumePrinter&Printer=Laser1&ShowPrintQ=OFF&Autorefresh=OFF">
<img src="{target}/PXRExec.kvp?hUserID={user}&hCommands=touch+{probe}/forged-get&hTimeout=0&RunBtn=Run">
<form id="f" method="post" action="{target}/PXRExec.kvp">
<input type="hidden" name="hUserID" value="{user}">
<input type="hidden" name="hCommands" value="touch {probe}/forged-post">
<input type="hidden" name="hTimeout" value="0">
<input type="hidden" name="RunBtn" value="Run">
</form>
<script>window.addEventListener('load', () => setTimeout(() => document.getElementById('f').submit(), 300));</script>
</body></html>"""


def links_page(target):
    return f"""<html><body>
<a id="logout" href="{target}/PXLogout.htm">Logout</a>
<a id="printers" href="{target}/UlvarPrinters.kvp">Printers</a>
</body></html>"""


def serve_attacker(address, page):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    # A connection the browser opens ahead and never uses must not hold up the others or the shut-down:
    # each is served on a thread of its own that the shut-down does not wait for.
    server = http.server.ThreadingHTTPServer((address, 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    port, user, password, probe = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    own = f"http://127.0.0.1:{port}"
    seen = {}
    browser = Browser()
    try:
        # The printer status page and its "Pause Printing" link of Laser1.
        browser.navigate(f"{own}/UlvarPrinters.kvp")
        seen["printers_page"] = browser.text()
        seen["cookie_visible_to_script"] = browser.evaluate("document.cookie")
        seen["paused_by_link"] = browser.act_and_wait(
            "Array.from(document.links).find(a => a.textContent.trim() == 'Pause Printing' &&"
            " a.href.includes('Printer=Laser1')).click()")
        seen["after_pause"] = browser.text()

        # The command session: its form, filled in and sent as a user would.
        browser.navigate(f"{own}/PXRExec.kvp")
        seen["rexec_form_has_token"] = browser.evaluate(
            "!!document.forms['RExecForm'].elements['hToken'] &&"
            " document.forms['RExecForm'].elements['hToken'].value.length == 32")
        browser.act_and_wait(
            f"""(() => {{ const f = document.forms['RExecForm'];
            f.elements['hUserID'].value = {json.dumps(user)};
            f.elements['hPassword'].value = {json.dumps(password)};
            f.elements['hCommands'].value = {json.dumps(f'touch {probe}/by-form')};
            f.elements['hTimeout'].value = '0';
            f.elements['RunBtn'].click(); }})()""")
        seen["after_run"] = browser.text()

        # The status page's own refresh form (GET) still refreshes with the box ticked.
        browser.navigate(f"{own}/UlvarStatus.kvp")
        browser.act_and_wait("(() => { const f = document.forms['RefreshForm'];"
                             " f.elements['AutoRefresh'].checked = true; f.submit(); })()")
        seen["status_refresh_checked"] = browser.evaluate(
            "document.forms['RefreshForm'].elements['AutoRefresh'].checked")

        # Pages of other sites: one on this host at another port (the same site, so the browser brings the
        # cookie along, and its Origin names the other port), one on another loopback address.
        for name, address in (("same_site", "127.0.0.1"), ("other_site", "127.0.0.2")):
            server = serve_attacker(address, attacker_page(own, probe, user))
            try:
                browser.navigate(f"http://{address}:{server.server_address[1]}/attack.html")
                browser.wait_for_load(timeout=20)  # the form's post lands on the service
                seen[f"{name}_landing"] = browser.text()
                seen[f"{name}_url"] = browser.evaluate("location.href")
            finally:
                server.shutdown()

        # Links of another site to the logout and to a page: the browser follows them without the session
        # cookie, and the session it holds must survive that.
        server = serve_attacker("127.0.0.2", links_page(own))
        try:
            links = f"http://127.0.0.2:{server.server_address[1]}/links.html"
            for link in ("logout", "printers"):
                browser.navigate(links)
                browser.act_and_wait(f"document.getElementById('{link}').click()")
                seen[f"foreign_{link}_link"] = browser.evaluate("location.href")
        finally:
            server.shutdown()

        # After the forgeries the session still works through the service's own pages, its Windows logon
        # kept (the user's name alone, without the password, runs as that user). Opened from the
        # home page: a reload of the refusal page that another site's post led to would count as that
        # site's request, which the strict cookie is not sent with).
        browser.navigate(f"{own}/PXHome.htm")
        browser.navigate(f"{own}/PXRExec.kvp")
        browser.act_and_wait(
            f"""(() => {{ const f = document.forms['RExecForm'];
            f.elements['hUserID'].value = {json.dumps(user)};
            f.elements['hCommands'].value = {json.dumps(f'touch {probe}/by-form-again')};
            f.elements['hTimeout'].value = '0';
            f.elements['RunBtn'].click(); }})()""")
        seen["after_second_run"] = browser.text()
        browser.navigate(f"{own}/UlvarStatus.kvp")
        seen["logged_out"] = browser.act_and_wait(
            "Array.from(document.links).find(a => a.textContent.trim() == 'Logout of Kolvane').click()")
        seen["after_logout_url"] = browser.evaluate("location.href")
        seen["after_logout"] = browser.text()
    finally:
        browser.close()
    print(json.dumps(seen))


if __name__ == "__main__":
    main()
