#!/usr/bin/env python3
"""fiscal-gateway against fiscal-sim: configuration and exposure, every error
path's code, exactly-once ids, and a fault run.

The fault run sells RECEIPTS receipts (argument, default 60) with client ids
while the register is killed (-9) in the middle of finishes (the storage
swallows or delays the finish first, so the kill finds it inside), the
gateway itself is killed (-9) in the middle of finishes and after answers,
and the client sends every request again after every answer and every
failure. Afterwards every id was made exactly once, the archive and the
ledger agree document for document, and no retry made a second receipt.
Which finish is hit is decided by the receipt's number, and each kill waits
for the storage's journal to show the finish: no verdict depends on timing.
"""
import json
import os
import pathlib
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

RECEIPTS = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 60
BEGIN, FINISH = "15", "16"  # the storage's receipt begin and finish, as its journal writes them


def programs():
    listing = pathlib.Path(os.environ["FR_BUILD_DIR"]) / "test-programs.txt"
    return dict(line.split("=", 1) for line in listing.read_text().splitlines() if "=" in line)


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def check(cond, message):
    if not cond:
        fail(message)


EXE = programs()


class Sim:
    def __init__(self, directory):
        self.dir, self.proc = directory, None
        STARTED.append(self)

    def start(self):
        self.proc = subprocess.Popen([EXE["fiscal-sim"], "--dir", self.dir, "--fast", "--serial", "0012345678",
                                      "--fs-timeout-cap", "5000"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in self.proc.stdout:
            if "fiscal-sim ready" in line:
                threading.Thread(target=self.proc.stdout.read, daemon=True).start()
                self.fs_ctl("journal on")
                return
        fail(f"fiscal-sim did not start (exit {self.proc.wait()})")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        # Its pseudo-terminal must not be reached through the stale link.
        try:
            os.unlink(os.path.join(self.dir, "host"))
        except FileNotFoundError:
            pass

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait()

    def fs_ctl(self, *lines):
        run([EXE["fiscalctl"], "fs-ctl", "--dir", self.dir, *lines])

    def last_fd(self):
        """The storage's count of documents, from its state file."""
        try:
            return json.loads((pathlib.Path(self.dir) / "fs-state.json").read_text())["lastDocNumber"]
        except (FileNotFoundError, ValueError, KeyError):
            return None  # being replaced: read it again

    def requests(self, code):
        """How many requests with storage command `code` the journal holds."""
        try:
            text = (pathlib.Path(self.dir) / "fs-journal.txt").read_text()
        except FileNotFoundError:
            return 0
        return sum(1 for line in text.splitlines() if line.split()[:1] == [code])


def run(cmd, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        fail(f"{cmd} exited {done.returncode}: {done.stdout}{done.stderr}")
    return done.stdout


class Gateway:
    def __init__(self, host, db, config, extra=(), settle_wait=20000):
        self.args = [EXE["fiscal-gateway"], "--port", host, "--db", db, "--config", config,
                     "--listen", "127.0.0.1:0", "--settle-wait", str(settle_wait), *extra]
        self.proc, self.url = None, None
        STARTED.append(self)

    def start(self):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        check("fiscal-gateway ready: " in line, f"gateway did not start: {line!r} (exit {self.proc.poll()})")
        self.url = line.split("ready: ", 1)[1].strip().rstrip("/")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait()

    def call(self, method, path, body=None, raw=None, token=None):
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        req = urllib.request.Request(self.url + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        if token:
            req.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(req, timeout=300) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())


def receipt(i):
    items = [{"name": f"Товар {k}", "price": f"{10 + k}.{i % 100:02d}", "quantity": "1", "vat": "20%"}
             for k in range(1, 4)]
    return {"id": f"r{i}", "operation": "income", "tax_system": "osn", "items": items}


def config_and_exposure(d, host):
    cfg = os.path.join(d, "gateway.json")
    with open(cfg, "w") as f:
        json.dump({"cashiers": {"20": "30"}, "default_cashier": 20}, f)
    db = os.path.join(d, "ledger.db")
    os.chmod(cfg, 0o644)
    started = subprocess.run([EXE["fiscal-gateway"], "--port", host, "--db", db, "--config", cfg],
                             capture_output=True, text=True, timeout=30)
    check(started.returncode == 64 and "chmod 600" in started.stderr,
          f"a config others can read was not refused: {started.returncode} {started.stderr}")
    os.chmod(cfg, 0o600)
    started = subprocess.run([EXE["fiscal-gateway"], "--port", host, "--db", db, "--config", cfg,
                              "--listen", "0.0.0.0:0"], capture_output=True, text=True, timeout=30)
    check(started.returncode == 64 and "token" in started.stderr,
          f"listening beyond loopback without a token was not refused: {started.returncode} {started.stderr}")
    # With a token, every /api/ request must carry it.
    tcfg = os.path.join(d, "token.json")
    token = "t0k3n-for-the-test-only"
    with open(tcfg, "w") as f:
        json.dump({"cashiers": {"20": "30"}, "default_cashier": 20, "token": token}, f)
    os.chmod(tcfg, 0o600)
    g = Gateway(host, os.path.join(d, "token.db"), tcfg)
    g.start()
    status, body = g.call("GET", "/api/state")
    check(status == 401 and body["error"]["code"] == "unauthorized", f"no token: {status} {body}")
    status, body = g.call("GET", "/api/state", token="wrong-token-wrong-token")
    check(status == 401, f"wrong token: {status}")
    status, body = g.call("GET", "/api/state", token=token)
    check(status == 200 and body["registered"], f"with the token: {status} {body}")
    check(g.stop() == 0, "the gateway did not stop cleanly")
    return cfg, db


def error_paths(g, sim):
    status, st = g.call("GET", "/api/state")
    fd0 = st["last_fd"]
    good = receipt(900)
    item = good["items"][0]

    def with_item(**changes):
        return dict(good, items=[dict(item, **changes)])

    largest = 0xFF_FFFF_FFFF  # kopecks: the five bytes of a document's total
    cases = [
        ("not JSON", None, b"{", 400, "bad_request", None),
        ("not an object", None, b"[1]", 400, "bad_request", None),
        ("no id", {k: v for k, v in good.items() if k != "id"}, None, 400, "bad_request", "id"),
        ("unknown field", dict(good, colour="red"), None, 400, "bad_request", "colour"),
        ("unknown item field", dict(good, items=[dict(good["items"][0], size=3)]), None, 400, "bad_request",
         "items[0].size"),
        ("float price", dict(good, items=[dict(good["items"][0], price=1.5)]), None, 400, "bad_request",
         "items[0].price"),
        ("no CP866 form", dict(good, items=[dict(good["items"][0], name="Tea 🍵")]), None, 400, "bad_request",
         "items[0].name"),
        ("payments off", dict(good, payments={"cash": "1.00"}), None, 400, "bad_request", "payments"),
        # fiscalctl receipt's rules, from the one reader both share.
        ("repeated key", None, (json.dumps(good)[:-1] + ', "operation": "expense"}').encode(), 400, "bad_request",
         None),
        ("unknown rate", with_item(vat="18%"), None, 400, "bad_request", "items[0].vat"),
        ("price above the largest", with_item(price=largest + 1), None, 400, "bad_request", "items[0].price"),
        ("quantity above the largest", with_item(quantity=1_000_000_000), None, 400, "bad_request",
         "items[0].quantity"),
        ("price x quantity above the largest", with_item(price="10000000000.00", quantity="2"), None, 400,
         "bad_request", "items[0]"),
        ("total above the largest", dict(good, items=[dict(item, price="10000000000.00")] * 2), None, 400,
         "bad_request", "items"),
        ("agent without supplier", with_item(agent={"sign": 2}), None, 400, "bad_request", "items[0].supplier"),
        ("correction without date", dict(good, correction={"type": "self"}), None, 400, "bad_request",
         "correction.date"),
        ("cashier without password", dict(good, cashier=3), None, 400, "unknown_cashier", None),
    ]
    for name, body, raw, want_status, want_code, field in cases:
        status, answer = g.call("POST", "/api/receipts", body=body, raw=raw)
        check(status == want_status and answer["error"]["code"] == want_code,
              f"{name}: {status} {answer}")
        if field:
            check(answer.get("field") == field, f"{name}: field {answer.get('field')!r}, not {field!r}")
    status, answer = g.call("GET", "/api/receipts/r900")
    check(status == 404 and answer["error"]["code"] == "not_found", f"a refused body reached the ledger: {answer}")
    status, st = g.call("GET", "/api/state")
    check(st["last_fd"] == fd0 and not st["document_open"], "a refused body reached the register")
    # The description names every path the gateway serves and every error code.
    status, api = g.call("GET", "/openapi.json")
    check(status == 200 and api["openapi"].startswith("3."), f"openapi.json: {status}")
    for path in ("/api/receipts", "/api/receipts/{id}", "/api/shift/open", "/api/shift/close", "/api/report",
                 "/api/cash/in", "/api/cash/out", "/api/state", "/api/archive"):
        check(path in api["paths"], f"openapi.json lacks {path}")
    codes = api["components"]["schemas"]["Error"]["properties"]["error"]["properties"]["code"]["enum"]
    for code in ("bad_request", "unknown_cashier", "unauthorized", "not_found", "id_conflict", "register_refused",
                 "not_made", "unknown", "unsettled", "register_unreachable", "ledger_failure", "internal_error"):
        check(code in codes, f"openapi.json lacks the error code {code}")
    status, answer = g.call("GET", "/no/such/path")
    check(status == 404 and answer["error"]["code"] == "not_found", f"unknown path: {status}")

    # The register's refusal: its code, meaning and advice; recorded, never sent again.
    status, answer = g.call("POST", "/api/cash/out", {"id": "out-too-much", "amount": "1000000.00"})
    check(status == 422 and answer["error"]["code"] == "register_refused" and answer["error"]["result"] == 296
          and "cash in first" in answer["error"]["advice"] and answer["error"]["meaning"],
          f"cash out above the drawer: {status} {answer}")
    again = g.call("POST", "/api/cash/out", {"id": "out-too-much", "amount": "1000000.00"})
    check(again == (status, answer), f"the recorded refusal changed: {again}")
    status, answer = g.call("POST", "/api/cash/out", {"id": "out-too-much", "amount": "1.00"})
    check(status == 409 and answer["error"]["code"] == "id_conflict", f"same id, other body: {status} {answer}")
    status, answer = g.call("POST", "/api/cash/in", {"id": "in-1", "amount": "500.00", "note": "x"})
    check(status == 400 and answer["field"] == "note", f"cash in with an unknown field: {answer}")
    status, answer = g.call("POST", "/api/cash/in", {"id": "in-1", "amount": str(largest + 1)})
    check(status == 400 and answer["field"] == "amount", f"cash in above the largest amount: {answer}")
    status, answer = g.call("POST", "/api/cash/in", {"id": "in-1", "amount": "500.00"})
    check(status == 200 and answer["state"] == "done", f"cash in: {status} {answer}")

    # The rates in force since 2026 are sold, beside an older one.
    new_rates = {"id": "r-2026", "operation": "income", "tax_system": "osn",
                 "items": [{"name": "Чай", "price": "122.00", "vat": "22%"},
                           {"name": "Кофе", "price": "244.00", "vat": "22/122"},
                           {"name": "Хлеб", "price": "45.00", "vat": "10%"}]}
    status, answer = g.call("POST", "/api/receipts", new_rates)
    check(status == 200 and answer["state"] == "done" and answer["total"] == "411.00",
          f"a receipt at 22%: {status} {answer}")
    status, arch = g.call("GET", f"/api/archive?from={answer['fd']}&limit=1")
    check(status == 200 and arch["documents"][0].get("total") == "411.00" and arch["documents"][0].get("id") == "r-2026",
          f"the 22% receipt in the archive: {arch}")


def send_until_made(g, body, faults):
    """The client: sends the request again after every failure until it is
    made, then once more, which must answer the same and make nothing."""
    tries, seen = 0, []
    while True:
        tries += 1
        check(tries < 50, f"{body['id']} never made")
        try:
            status, answer = g.call("POST", "/api/receipts", body)
        except (urllib.error.URLError, ConnectionError, OSError):
            faults.wait_gateway()
            continue
        if status == 200:
            break
        seen.append(answer["error"]["code"] if status != 200 else "")
        check(status == 503 and answer["error"]["code"] in ("not_made", "unknown", "unsettled", "register_unreachable"),
              f"{body['id']}: {status} {answer}")
    again = g.call("POST", "/api/receipts", body)
    check(again == (status, answer), f"{body['id']}: the repeat answered {again}, not {answer}")
    return answer, seen


class Faults:
    """Kills the register or the gateway once the storage has the finish."""

    def __init__(self, sim, g):
        self.sim, self.g, self.restarted = sim, g, threading.Event()
        self.restarted.set()

    # By the receipt's number: (the storage command whose answer breaks,
    # what is killed). The storage's answer to that command comes with a
    # length one byte longer than the frame, so the register waits for a
    # byte that never comes: the kill finds it inside the command however
    # late it comes (and without a kill the register would give up with
    # 1533). At the begin the receipt is not made; at the finish the kill
    # waits until the storage has counted the document, so it is made and
    # only its answer is lost.
    PLAN = {3: (BEGIN, "register"), 6: (FINISH, "register"), 8: (FINISH, "gateway"), 9: (BEGIN, "gateway")}

    def arm(self, i):
        if i % 10 not in self.PLAN:
            return None
        code, victim = self.PLAN[i % 10]
        seen, fd = self.sim.requests(code), None
        while fd is None:
            fd = self.sim.last_fd()
        self.sim.fs_ctl("at 0x" + code, "length once")
        self.restarted.clear()
        t = threading.Thread(target=self.hit, args=(code, victim, seen, fd), daemon=True)
        t.start()
        return t

    def hit(self, code, victim, seen, fd):
        while self.sim.requests(code) == seen or (code == FINISH and self.sim.last_fd() in (fd, None)):
            time.sleep(0.02)
        if victim == "gateway":
            self.g.kill()
            self.g.start()
        else:
            self.sim.kill()
            self.sim.start()
        self.restarted.set()

    def wait_gateway(self):
        self.restarted.wait(120)


def fault_run(g, sim, d):
    faults = Faults(sim, g)
    made = {}
    for i in range(1, RECEIPTS + 1):
        body = receipt(i)
        t = faults.arm(i)
        made[body["id"]], seen = send_until_made(g, body, faults)
        if t:
            t.join(120)
        # The faults must have hit where they were aimed: a receipt whose
        # begin died was found not made and made on the retry; one whose
        # finish died was found made by the recovery rule.
        plan = Faults.PLAN.get(i % 10)
        if plan == (BEGIN, "register"):
            check("not_made" in seen, f"{body['id']}: the client never heard not_made: {seen}")
        if plan and plan[0] == FINISH:
            check(made[body["id"]].get("settled") is True, f"{body['id']} was not settled: {made[body['id']]}")
        if i % 15 == 0:
            # The gateway dies after an answer; the client asks again.
            g.kill()
            g.start()
            again = g.call("POST", "/api/receipts", body)
            check(again == (200, made[body["id"]]), f"after a restart {body['id']} answered {again}")
    return made


def agreement(g, db, made, fd_first):
    status, arch = g.call("GET", f"/api/archive?from={fd_first}&limit=1000")
    check(status == 200, f"archive: {status} {arch}")
    receipts = [doc for doc in arch["documents"] if doc.get("type") == 3]
    ids = [doc.get("id") for doc in receipts]
    check(len(receipts) == len(made), f"{len(receipts)} receipts in the archive for {len(made)} ids")
    check(sorted(ids) == sorted(made), f"archive ids {ids} are not the ids made")
    for doc in receipts:
        rec = made[doc["id"]]
        check(rec["fd"] == doc["fd"] and rec["fp"] == doc["fp"] and rec["total"] == doc["total"],
              f"ledger {rec} and archive {doc} disagree")
    con = sqlite3.connect(db)
    rows = con.execute("SELECT id, state, fd FROM requests WHERE kind = 'receipt'").fetchall()
    con.close()
    check(all(state == "done" for _, state, _ in rows), f"unfinished rows left: {rows}")
    fds = [fd for _, _, fd in rows]
    check(len(fds) == len(set(fds)), "two ids share an FD")


def register(d, host):
    reg = os.path.join(d, "reg.json")
    with open(reg, "w") as f:
        json.dump({"userName": "ООО Ромашка", "userInn": "7707083893", "regNumber": "0000000001010091",
                   "settlementAddress": "Москва, ул. Ленина, 1", "settlementPlace": "Магазин",
                   "ofdName": "ООО ОФД", "ofdInn": "7704211201", "taxAuthoritySite": "www.nalog.gov.ru",
                   "senderEmail": "kkt@example.ru", "taxSystems": ["general"],
                   "workModes": {"autonomous": False, "automatic": False, "encryption": False},
                   "usageFlags": 0}, f, ensure_ascii=False)
    run([EXE["fiscalctl"], "--port", host, "--cashier", "20", "--password", "30", "register", "--file", reg])


STARTED = []  # every Sim and Gateway, stopped however the test ends


def unknown_paths(g, sim, db, cfg):
    """A request the gateway recorded and then died with, while the register
    is gone too: the row is the one the gateway writes before the first
    byte of a document. It stays unknown, holds new work back and is never
    sent, until the register is back; then it is settled and made."""
    g.stop()
    fd = sim.last_fd()
    sim.kill()
    lost, fresh = receipt(1000), receipt(1001)
    canonical = json.dumps(lost, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    con = sqlite3.connect(db)
    con.execute("INSERT INTO requests(id, kind, body, state, fd_before, count_before, fd, outcome, created, updated) "
                "VALUES (?, 'receipt', ?, 'sending', ?, -1, NULL, '{}', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                (lost["id"], canonical, fd))
    con.commit()
    con.close()
    g2 = Gateway(g.args[2], db, cfg, settle_wait=1000)
    g2.start()
    status, answer = g2.call("GET", "/api/receipts/" + lost["id"])
    check(status == 503 and answer["error"]["code"] == "unknown" and answer["state"] == "unknown",
          f"a request the register cannot settle: {status} {answer}")
    status, answer = g2.call("POST", "/api/receipts", fresh)
    check(status == 503 and answer["error"]["code"] == "unsettled" and answer["unsettled"] == lost["id"],
          f"new work while a request is unknown: {status} {answer}")
    status, answer = g2.call("GET", "/api/state")
    check(status == 503 and answer["error"]["code"] == "register_unreachable", f"state without a register: {answer}")
    status, answer = g2.call("POST", "/api/receipts", lost)
    check(status == 503 and answer["error"]["code"] == "unknown", f"the unknown request was answered: {answer}")
    sim.start()
    check(sim.last_fd() == fd, "an unknown request was sent")
    status, answer = g2.call("POST", "/api/receipts", lost)
    check(status == 200 and answer["fd"] == fd + 1 and not answer.get("settled"), f"settled and made: {answer}")
    status, answer = g2.call("POST", "/api/receipts", fresh)
    check(status == 200 and answer["fd"] == fd + 2, f"new work after the settlement: {answer}")
    check(g2.stop() == 0, "the gateway did not stop cleanly")
    g.start()


def main():
    try:
        body()
    finally:
        for p in STARTED:
            if p.proc and p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()


def body():
    with tempfile.TemporaryDirectory(prefix="gateway-") as d:
        sim = Sim(d)
        sim.start()
        host = os.path.join(d, "host")
        register(d, host)

        cfg, db = config_and_exposure(d, host)
        g = Gateway(host, db, cfg)
        g.start()
        status, opened = g.call("POST", "/api/shift/open", {"id": "shift-1"})
        check(status == 200 and opened["fd"] == 2 and opened["shift"] == 1, f"shift open: {status} {opened}")
        check(g.call("POST", "/api/shift/open", {"id": "shift-1"}) == (200, opened), "shift open repeated")
        error_paths(g, sim)

        # The archive from here on holds the fault run's receipts only.
        fd_first = g.call("GET", "/api/state")[1]["last_fd"] + 1
        made = fault_run(g, sim, d)
        agreement(g, db, made, fd_first)
        unknown_paths(g, sim, db, cfg)
        # The register restarts while the gateway is idle: its port is stale,
        # and the next request reconnects rather than failing.
        check(g.call("GET", "/api/state")[0] == 200, "state")
        sim.kill()
        sim.start()
        status, answer = g.call("POST", "/api/receipts", receipt(1002))
        check(status == 200 and answer["state"] == "done", f"after an idle restart: {status} {answer}")

        status, rep = g.call("POST", "/api/report", {"id": "report-1"})
        check(status == 200 and rep["fd"] > 2, f"report: {status} {rep}")
        status, closed = g.call("POST", "/api/shift/close", {"id": "shift-1-close"})
        check(status == 200 and closed["fd"] == rep["fd"] + 1, f"shift close: {status} {closed}")
        status, st = g.call("GET", "/api/state")
        check(status == 200 and not st["shift_open"] and st["last_fd"] == closed["fd"] and st["unsettled"] == [],
              f"state: {st}")
        check(g.stop() == 0, "the gateway did not stop cleanly")
        check(sim.stop() == 0, "fiscal-sim did not stop cleanly")
    print(f"PASS ({RECEIPTS} receipts)")


if __name__ == "__main__":
    main()
