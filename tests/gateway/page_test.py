#!/usr/bin/env python3
"""The gateway's page in headless Chromium: after a shift open and two
receipts it must show the register's state and the receipts (id, FD,
total, state) as the API has them, and the printed documents' pictures of
the virtual register; the screenshot is kept for people to look at
(FR_BUILD_DIR/gateway-page.png)."""
import html
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gateway_test as gt  # noqa: E402

CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  # the page's scripts run to the end before the page is taken
                  "--virtual-time-budget=10000", "--window-size=1000,1400"]
SKIP = 77


def chromium(url, *what):
    with tempfile.TemporaryDirectory(prefix="gateway-chromium-") as profile:
        done = subprocess.run([CHROME, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *what, url],
                              capture_output=True, text=True, timeout=120)
    gt.check(done.returncode == 0, f"chromium {what} exited {done.returncode}: {done.stderr[-2000:]}")
    return done.stdout


def main():
    with tempfile.TemporaryDirectory(prefix="gateway-page-") as d:
        sim = gt.Sim(d)
        sim.start()
        host = os.path.join(d, "host")
        gt.register(d, host)
        cfg = os.path.join(d, "gateway.json")
        with open(cfg, "w") as f:
            f.write('{"cashiers": {"20": "30"}, "default_cashier": 20}')
        os.chmod(cfg, 0o600)
        g = gt.Gateway(host, os.path.join(d, "ledger.db"), cfg, ["--pictures", os.path.join(d, "receipts")])
        g.start()
        status, _ = g.call("POST", "/api/shift/open", {"id": "open"})
        gt.check(status == 200, "shift open")
        made = [g.call("POST", "/api/receipts", gt.receipt(i))[1] for i in (1, 2)]
        gt.check(all(m["state"] == "done" for m in made), f"receipts: {made}")

        dom = chromium(g.url + "/", "--dump-dom")
        cells = [html.unescape(c) for c in re.findall(r"<td[^>]*>([^<]*)</td>", dom)]
        rows = [cells[i:i + 4] for i in range(cells.index("r2"), len(cells), 4)] if "r2" in cells else []
        want = [[m["id"], str(m["fd"]), m["total"], "done"] for m in reversed(made)]
        gt.check(rows[:2] == want, f"the page's receipts {rows} are not {want}")
        state = dict(zip(cells[0:16:2], cells[1:16:2]))
        gt.check(state.get("registered") == "yes" and state.get("shift", "").startswith("open")
                 and state.get("last FD", "").startswith(str(made[-1]["fd"]) + " ")
                 and state.get("receipts in the shift") == "2" and state.get("unsettled requests") == "none",
                 f"the page's state: {state}")
        gt.check(re.search(r'<div id="pictures"(?![^>]*hidden)', dom), "the receipt pictures are not shown")

        shot = os.path.join(d, "page.png")
        chromium(g.url + "/", f"--screenshot={shot}")
        png = pathlib.Path(shot).read_bytes()
        gt.check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 20000, "no screenshot of the page")
        shutil.copy(shot, pathlib.Path(os.environ["FR_BUILD_DIR"]) / "gateway-page.png")
        gt.check(g.stop() == 0, "the gateway did not stop cleanly")
        gt.check(sim.stop() == 0, "fiscal-sim did not stop cleanly")
    print("PASS")


CHROME = shutil.which("chromium")

if __name__ == "__main__":
    if not CHROME:
        print("SKIP: chromium is not installed (scripts/setup.sh --all installs it)")
        sys.exit(SKIP)
    try:
        main()
    finally:
        for p in gt.STARTED:
            if p.proc and p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
