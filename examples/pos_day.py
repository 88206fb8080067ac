#!/usr/bin/env python3
"""A whole fiscal day on the register, as a point-of-sale program drives it.

Written from docs/pos-guide.md alone (the section numbers below are its
sections); Python 3, standard library only. It reads the state, registers a
register that is not registered yet (with a test registration number it
makes itself), opens the shift if needed, puts a float into the drawer,
sells three items (one of them 0.5 kg, two VAT rates) paid by card, takes
one item back for cash, checks both against the storage's counters and the
cash in the drawer against the counters' cash, takes the cash out and
closes the shift. Every finish is guarded: when its answer is lost (a power
cut, a restart of the register, a broken cable) it reconnects and finds out
from the storage's last document number whether the document was made
(section 6).

With --faults DIR (a virtual register's folder) it runs a fault session
instead (section 8): it sells one receipt through each fault the virtual
register makes on request (a lost, late, doubled, cut and damaged finish
answer, a lost data answer, a hang-up, an unplugged cable, a register that
dies in the middle of a finish), keeps a ledger of what it sold, and
compares the ledger with the storage's archive (fiscalctl audit): no receipt
missing, none made twice.

    examples/pos_day.py --port sim-data/host
    examples/pos_day.py --port sim-data/host --faults sim-data --answer-timeout 2 \
        --fiscalctl build/release/tools/fiscalctl
"""
import argparse
import json
import os
import select
import struct
import subprocess
import sys
import termios
import time
import tty
from fractions import Fraction

ADMIN, ADMIN_PASSWORD = 20, 30
USER_INN, OFD_INN = "7707083893", "7704211201"
CASHIER = "Иванова А."              # 1021 on every receipt
LEADING = bytes(5)                 # the register fills in its own date-time
PRINT = b"\x01"                    # print byte: print at the finish
FINISH_TIMEOUT = 300.0             # section 5: a finish may take several minutes
COMMAND_TIMEOUT = 90.0

INCOME, INCOME_RETURN = 1, 2       # 1054 operation types
TAX_GENERAL = 1                    # 1055
VAT_20, VAT_10 = 1, 2              # 1199
PIECES, KG = 0, 11                 # 2108
GOODS, FULL_SETTLEMENT = 1, 4      # 1212, 1214
VAT_SUM_TAG = {1: 1102, 2: 1103, 3: 1106, 4: 1107, 5: 1104, 6: 1105}
ROUNDING_SETTING, HALF_EVEN = 1, 1 # register setting 1: 1 rounds half to even
SHIFT_COUNTERS, STORAGE_COUNTERS = 0, 1  # the kinds of 0x36
PAPER_CODES = (976, 977)           # printer missing, paper end
PAYMENT_NAMES = {1031: "cash", 1081: "electronic"}  # as fiscalctl audit names them


class LinkLost(Exception):
    """No answer: the register went away or did not answer in time."""


class Refused(Exception):
    def __init__(self, code, what):
        super().__init__(f"{what}: refused with result code {code}")
        self.code = code


# ---- section 1: frames ----------------------------------------------------

def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


class Register:
    def __init__(self, port, answer_timeout=None):
        self.port, self.fd, self.next_id = port, None, 1
        # A shorter wait than section 5's makes a lost answer cheap to try on
        # the virtual register; a driver in the field keeps the long one.
        self.timeout = answer_timeout or COMMAND_TIMEOUT
        self.finish_timeout = answer_timeout or FINISH_TIMEOUT

    def open(self):
        self.fd = os.open(self.port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B115200
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def call(self, code, data=b"", timeout=None):
        """Sends one request; returns (result code, answer data)."""
        timeout = timeout or self.timeout
        tid, self.next_id = self.next_id, self.next_id + 1
        body = struct.pack("<HHI", 6 + len(data), code, tid) + data
        try:
            os.write(self.fd, b"\x04" + body + struct.pack("<H", crc16(body)))
            buf, deadline = b"", time.monotonic() + timeout
            while True:
                start = buf.find(b"\x04")
                buf = buf[start:] if start >= 0 else b""
                if len(buf) >= 3:
                    n = struct.unpack_from("<H", buf, 1)[0]
                    if len(buf) >= 5 + n:
                        payload, crc = buf[3:3 + n], struct.unpack_from("<H", buf, 3 + n)[0]
                        good = crc == crc16(buf[1:3 + n])
                        buf = buf[5 + n:] if good else buf[1:]
                        if good and n == 2:          # a bare code (section 7, code 11)
                            return struct.unpack("<H", payload)[0], b""
                        if good and n >= 6:
                            result, answer_id = struct.unpack_from("<HI", payload)
                            if answer_id in (tid, 0):  # 0: an error of the link itself
                                return result, payload[6:]
                        continue                      # someone else's answer, or noise
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                    raise LinkLost(f"no answer to command {code:#x}")
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    raise LinkLost("the port closed")
                buf += chunk
        except OSError as e:                          # the register's end went away
            raise LinkLost(str(e)) from e

    def ok(self, code, data=b"", what=None, timeout=None):
        result, answer = self.call(code, data, timeout)
        if result != 0:
            raise Refused(result, what or f"command {code:#x}")
        return answer

    def reconnect(self, patience=120.0):
        """Waits until the register answers again (it may be restarting)."""
        deadline = time.monotonic() + patience
        while True:
            self.close()
            try:
                self.open()
                self.ok(0x133, timeout=2.0)
                return
            except (OSError, LinkLost, Refused):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)


AUTH = struct.pack("<BI", ADMIN, ADMIN_PASSWORD)


# ---- section 2: state ----------------------------------------------------

class Status:
    def __init__(self, raw):                          # 0x30, 30 bytes
        self.phase, self.open_document, _, shift, self.warnings = raw[0:5]
        self.shift_open = shift == 1
        self.fs_number = raw[10:26].decode("ascii", "replace").strip()
        self.last_fd = struct.unpack_from("<I", raw, 26)[0]


def status(reg):
    return Status(reg.ok(0x30, what="storage status"))


def cash_in_drawer(reg):
    return struct.unpack_from("<q", reg.ok(0x1A2, what="cash status"), 40)[0]


COUNTER_FIELDS = ("total", "cash", "electronic", "advance", "credit", "other",
                  "vat20", "vat10", "turnover0", "no_vat", "vat20_120", "vat10_110")
OPERATIONS = ("income", "income_return", "expense", "expense_return")


def counters(reg, kind):
    """0x36: the storage's counters of the shift (0) or of the closed shifts (1)."""
    raw = reg.ok(0x36, bytes([kind]), "counters")
    out = {"shift": struct.unpack_from("<H", raw, 0)[0], "receipts": struct.unpack_from("<I", raw, 2)[0]}
    at = 6
    for op in OPERATIONS:                             # four blocks of 76 bytes
        block = {"count": struct.unpack_from("<I", raw, at)[0]}
        for i, name in enumerate(COUNTER_FIELDS):
            block[name] = int.from_bytes(raw[at + 4 + 6 * i:at + 10 + 6 * i], "little")
        out[op], at = block, at + 76
    out["corrections"] = struct.unpack_from("<I", raw, at)[0]
    at += 4
    for op in OPERATIONS:                             # four blocks of 10 bytes
        out["correction_" + op] = (struct.unpack_from("<I", raw, at)[0],
                                   int.from_bytes(raw[at + 4:at + 10], "little"))
        at += 10
    return out


def counted_cash(c):
    """The cash the counted receipts put into the drawer (section 2)."""
    return (c["income"]["cash"] + c["expense_return"]["cash"]
            - c["income_return"]["cash"] - c["expense"]["cash"])


def expected_drawer(reg):
    """Section 2's formula, from the counters and the drawer record."""
    drawer = reg.ok(0x1A2, what="cash status")
    cash_in, cash_out = struct.unpack_from("<q", drawer, 22)[0], struct.unpack_from("<q", drawer, 32)[0]
    cash = counted_cash(counters(reg, STORAGE_COUNTERS))
    if status(reg).shift_open:
        cash += counted_cash(counters(reg, SHIFT_COUNTERS))
    return max(0, cash + cash_in - cash_out)


def rounding_mode(reg):
    """Register setting 1 (0x140): how item sums round."""
    return reg.ok(0x140, AUTH + bytes([ROUNDING_SETTING]), "setting 1")[0]


# ---- section 3.1: registration ------------------------------------------

def inn_valid(inn):
    """The taxpayer number's check digits (section 3.1)."""
    def check(digits, weights):
        return sum(int(d) * w for d, w in zip(digits, weights)) % 11 % 10
    if not inn.isdigit() or len(inn) not in (10, 12) or int(inn) == 0:
        return False
    if len(inn) == 10:
        return check(inn, (2, 4, 10, 3, 5, 9, 4, 6, 8)) == int(inn[9])
    return (check(inn, (7, 2, 4, 10, 3, 5, 9, 4, 6, 8)) == int(inn[10])
            and check(inn, (3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8)) == int(inn[11]))


def registration_number(ordinal, inn, serial):
    """A test registration number (section 3.1): for a virtual register only."""
    ordinal = "%010d" % ordinal
    checked = ordinal + inn.rjust(12, "0") + serial.rjust(20, "0")
    return ordinal + "%06d" % crc16(checked.encode("ascii"))


def register(reg, serial):
    if not inn_valid(USER_INN):
        sys.exit(f"taxpayer number {USER_INN} is not valid")
    number = registration_number(1, USER_INN, serial)
    print(f"registration number {number} (test data)", flush=True)
    reg.ok(162, AUTH + bytes([0, 4]) + PRINT, "registration: begin")
    reg.ok(7, tlv(1048, "ООО Ромашка".encode("cp866")) + tlv(1009, "Москва, ул. Ленина, 1".encode("cp866"))
           + tlv(1187, "Магазин".encode("cp866")) + tlv(1013, serial.encode("ascii"))
           + tlv(1046, "ООО ОФД".encode("cp866")) + tlv(1060, b"www.nalog.gov.ru")
           + tlv(1117, b"kkt@example.ru"), "registration: data")
    block = (USER_INN.ljust(12).encode("ascii") + number.ljust(20).encode("ascii")
             + bytes([TAX_GENERAL, 0, 0]) + OFD_INN.ljust(12).encode("ascii"))
    fd, _ = struct.unpack("<II", reg.ok(163, LEADING + block, "registration", reg.finish_timeout)[:8])
    print(f"registered, FD {fd}", flush=True)


# ---- section 4: values ---------------------------------------------------

def tlv(tag, value):
    return struct.pack("<HH", tag, len(value)) + value


def vln(n):
    return n.to_bytes(max(1, (n.bit_length() + 7) // 8), "little")


def kopecks(text):                                    # "89.50" -> 8950, no floats
    whole, _, frac = text.partition(".")
    return int(whole) * 100 + int((frac + "00")[:2])


def quantity(text):                                   # 5 decimals: "0.5" -> 50000
    whole, _, frac = text.partition(".")
    return int(whole) * 100000 + int((frac + "00000")[:5])


HALF_TO_EVEN_SUMS = False                             # register setting 1, read by day()


def line_sum(price, qty):                             # kopecks, half up or half to even
    exact = Fraction(price * qty, 100000)
    return round(exact) if HALF_TO_EVEN_SUMS else (price * qty + 50000) // 100000


def vat(rate, total):                                 # kopecks; halves to even
    part = {1: Fraction(20, 120), 3: Fraction(20, 120), 2: Fraction(10, 110), 4: Fraction(10, 110)}
    return round(total * part[rate]) if rate in part else total


def item(name, price, qty, rate, unit=PIECES):
    price, qty = kopecks(price), quantity(qty)
    total = line_sum(price, qty)
    children = (tlv(1212, bytes([GOODS])) + tlv(1214, bytes([FULL_SETTLEMENT]))
                + tlv(1030, name.encode("cp866")) + tlv(1079, vln(price))
                + tlv(1023, b"\x05" + vln(qty)) + tlv(2108, bytes([unit]))
                + tlv(1199, bytes([rate])) + tlv(1043, vln(total)))
    if rate <= 4:
        children += tlv(1200, vln(vat(rate, total)))
    return {"tlv": tlv(1059, children), "sum": total, "rate": rate}


# ---- sections 3.3 and 6: a receipt whose finish may be lost ---------------

def made_receipt(reg, fd):
    """Section 6: receipt number, sign and total of a receipt whose answer was lost."""
    number = struct.unpack_from("<H", reg.ok(0x10, what="shift parameters"), 3)[0]
    record = reg.ok(64, AUTH + struct.pack("<I", fd), "archive document")
    sign = struct.unpack_from("<I", record, 11)[0]
    return number, sign, int.from_bytes(record[16:21], "little")


def receipt(reg, operation, items, paid_by, what, bench=None, faults=None):
    """Makes one receipt, whatever happens to its answers; returns its ledger
    entry. `faults` (fault session only): host.ctl lines to arm before the
    begin ("begin") and before the finish ("finish"), lines to write once the
    finish answer is lost ("lost"), fs.ctl lines before the finish
    ("storage"); each is armed on the first attempt only."""
    faults = dict(faults or {})
    total = sum(i["sum"] for i in items)
    per_rate = {}
    for i in items:
        per_rate[i["rate"]] = per_rate.get(i["rate"], 0) + i["sum"]
    head = tlv(1054, bytes([operation])) + tlv(1055, bytes([TAX_GENERAL])) + tlv(1021, CASHIER.encode("cp866"))
    tail = tlv(paid_by, vln(total))                   # 1031 cash or 1081 card
    tail += b"".join(tlv(VAT_SUM_TAG[r], vln(vat(r, s))) for r, s in sorted(per_rate.items()))
    entry = {"what": what, "operationType": operation, "total": total,
             "payments": {PAYMENT_NAMES[paid_by]: total}, "cashier": CASHIER}
    while True:
        before = status(reg).last_fd
        try:
            bench and bench.host(*faults.pop("begin", []))
            reg.ok(21, AUTH + LEADING + PRINT, what + ": begin")
            reg.ok(7, head + b"".join(i["tlv"] for i in items), what + ": items")
            reg.ok(7, tail, what + ": payments")
        except LinkLost as lost:                      # section 6: no answer to a begin or data
            print(f"{what}: no answer before the finish ({lost}); starting it again", flush=True)
            reg.reconnect()
            if status(reg).open_document:
                reg.ok(6, what="cancel")
            continue
        if bench:
            bench.storage(*faults.pop("storage", []))
            bench.host(*faults.pop("finish", []))
        print(f"finish sent: {what}", flush=True)
        try:
            code, answer = reg.call(22, LEADING + bytes([operation]) + total.to_bytes(5, "little"),
                                    reg.finish_timeout)
        except LinkLost as lost:
            print(f"{what}: answer lost ({lost}); asking the storage", flush=True)
            bench and bench.host(*faults.pop("lost", []))
            reg.reconnect()
            now = status(reg)
            if now.last_fd > before:                  # made: never sell it again
                number, sign, made_total = made_receipt(reg, now.last_fd)
                print(f"{what}: was made as receipt {number}, FD {now.last_fd}, sign {sign:010d}, "
                      f"total {made_total / 100:.2f}; printing a copy", flush=True)
                reg.ok(261, AUTH + struct.pack("<I", now.last_fd), what + ": copy")
                return dict(entry, fd=now.last_fd, fiscalSign=sign)
            if now.open_document:
                reg.ok(6, what="cancel")
            print(f"{what}: was not made; making it again", flush=True)
            continue
        if code in PAPER_CODES and len(answer) >= 10:  # signed, not printed
            fd, sign = struct.unpack_from("<II", answer, 2)
            print(f"{what}: FD {fd} made but not printed ({code}); fix the printer, "
                  f"then print its copy with 261", flush=True)
            return dict(entry, fd=fd, fiscalSign=sign)
        if code != 0:
            raise Refused(code, what + ": finish")
        number, fd, sign = struct.unpack("<HII", answer[:10])
        print(f"{what}: receipt {number}, FD {fd}, sign {sign:010d}, total {total / 100:.2f}", flush=True)
        return dict(entry, fd=fd, fiscalSign=sign)


def cash(reg, code, amount, what):
    reg.ok(code, AUTH + struct.pack("<q", amount), what)
    print(f"{what} {amount / 100:.2f}; in the drawer {cash_in_drawer(reg) / 100:.2f}", flush=True)


def check_counters(before, after, sales):
    """The shift counters grew by exactly what the receipts carried (section 2)."""
    for op, wanted in sales.items():
        got = {k: after[op][k] - before[op][k] for k in ("count",) + COUNTER_FIELDS}
        for k, v in wanted.items():
            if got[k] != v:
                sys.exit(f"counters: {op} {k} grew by {got[k]}, the receipts carried {v}")
    print("counters match the receipts", flush=True)


def expected_sums(operation, items, paid_by):
    """What one receipt adds to its operation's block of the counters."""
    total = sum(i["sum"] for i in items)
    block = {"count": 1, "total": total, "cash" if paid_by == 1031 else "electronic": total}
    names = {1: "vat20", 2: "vat10", 3: "vat20_120", 4: "vat10_110", 5: "turnover0", 6: "no_vat"}
    for rate in {i["rate"] for i in items}:
        block[names[rate]] = vat(rate, sum(i["sum"] for i in items if i["rate"] == rate))
    return OPERATIONS[operation - 1], block


def start(reg):
    """Connects, registers the register if it is new, opens the shift."""
    global HALF_TO_EVEN_SUMS
    reg.reconnect(patience=10.0)
    ident = reg.ok(0x131, what="identity")            # section 2: 66 bytes
    serial = ident[6:26].rstrip(b"\0").decode()
    model = ident[26:58].rstrip(b"\0").decode("cp866")
    st = status(reg)
    print(f"{model}, serial {serial}, storage {st.fs_number}, last FD {st.last_fd}", flush=True)
    if st.open_document:                              # left over from a crashed session
        reg.ok(6, what="cancel")
    if st.phase == 1:                                 # ready for registration
        register(reg, serial)
        st = status(reg)
    if st.phase != 3:
        sys.exit("the register is not in fiscal mode (storage phase %d)" % st.phase)
    HALF_TO_EVEN_SUMS = rounding_mode(reg) == HALF_EVEN
    if not st.shift_open:                             # section 3.2
        reg.ok(17, AUTH + LEADING + PRINT, "shift open")
        shift, fd, _ = struct.unpack("<HII", reg.ok(18, what="shift open", timeout=reg.finish_timeout)[:10])
        print(f"shift {shift} opened, FD {fd}", flush=True)


def day(reg):
    start(reg)
    cash(reg, 0x1A3, kopecks("500.00"), "cash in")    # a float for the returns
    before = counters(reg, SHIFT_COUNTERS)
    sale = [item("Молоко", "89.50", "2", VAT_20), item("Яблоки", "240.00", "0.5", VAT_10, KG),
            item("Хлеб", "45.00", "1", VAT_10)]
    back = [item("Хлеб", "45.00", "1", VAT_10)]
    receipt(reg, INCOME, sale, 1081, "sale")
    receipt(reg, INCOME_RETURN, back, 1031, "return")
    check_counters(before, counters(reg, SHIFT_COUNTERS),
                   dict([expected_sums(INCOME, sale, 1081), expected_sums(INCOME_RETURN, back, 1031)]))
    in_drawer = cash_in_drawer(reg)
    if in_drawer != expected_drawer(reg):
        sys.exit(f"cash in the drawer {in_drawer} is not what the counters give ({expected_drawer(reg)})")
    cash(reg, 0x1A4, in_drawer, "cash out")

    reg.ok(19, AUTH + LEADING + PRINT, "shift close")
    shift, fd, _, warnings = struct.unpack("<HIIB", reg.ok(20, what="shift close", timeout=reg.finish_timeout)[:11])
    print(f"shift {shift} closed, FD {fd}, warnings {warnings:#x}", flush=True)
    print("day done", flush=True)


# ---- section 8: a fault session on the virtual register -------------------

class Bench:
    """The virtual register's control files (docs/virtual-register.md): each
    is written whole and taken (removed) by the register before the next."""

    def __init__(self, directory):
        self.dir = directory

    def host(self, *lines):
        self._send("host.ctl", lines)

    def storage(self, *lines):
        self._send("fs.ctl", lines)

    def _send(self, name, lines, patience=20.0):
        if not lines:
            return
        path = os.path.join(self.dir, name)
        self._wait_gone(path, patience)
        with open(path + ".new", "w") as f:
            f.write("".join(line + "\n" for line in lines))
        os.rename(path + ".new", path)
        self._wait_gone(path, patience)
        print(f"armed {name}: {'; '.join(lines)}", flush=True)

    @staticmethod
    def _wait_gone(path, patience):
        deadline = time.monotonic() + patience
        while os.path.exists(path):
            if time.monotonic() > deadline:
                sys.exit(f"{path} is not being taken: is the virtual register running?")
            time.sleep(0.02)


# One sale through each fault: its name and what to arm (see receipt()).
FAULT_SESSION = [
    ("lost answer", {"finish": ["drop at 22"]}),
    ("late answer", {"finish": ["delay 3000 at 22"]}),
    ("doubled answer", {"finish": ["twice at 22"]}),
    ("cut answer", {"finish": ["cut 6 at 22"]}),
    ("damaged answer", {"finish": ["crc at 22"]}),
    ("lost data answer", {"begin": ["drop at 7"]}),
    ("hang-up", {"finish": ["hangup"]}),
    ("unplugged", {"finish": ["unplug"], "lost": ["plug"]}),
    # The storage keeps the finish unanswered; whoever runs the session kills
    # the register on "finish sent: ... (kill)" and starts it again.
    ("kill", {"storage": ["at 0x16", "silence once"]}),
]


def audit(fiscalctl, port, first_fd):
    """The storage's archive from first_fd on, as fiscalctl audit reads it."""
    done = subprocess.run([fiscalctl, "audit", "--port", port, "--cashier", str(ADMIN), "--from", str(first_fd),
                           "--json"], capture_output=True, text=True,
                          env=dict(os.environ, FISCALCTL_PASSWORD=str(ADMIN_PASSWORD)))
    if done.returncode != 0:
        sys.exit(f"fiscalctl audit exited {done.returncode}: {done.stdout}{done.stderr}")
    return json.loads(done.stdout)["documents"]


def compare(ledger, documents):
    """Every receipt sold once in the archive, and nothing else sold."""
    receipts = [d for d in documents if d["kind"] == "receipt"]
    fields = ("fd", "operationType", "total", "payments", "cashier", "fiscalSign")
    by_fd = {d["fd"]: d for d in receipts}
    problems = []
    for e in ledger:
        d = by_fd.pop(e["fd"], None)
        if d is None:
            problems.append(f"{e['what']}: FD {e['fd']} is not a receipt in the archive")
            continue
        problems += [f"{e['what']}: {f} is {d.get(f)!r} in the archive, {e[f]!r} in the ledger"
                     for f in fields if d.get(f) != e[f]]
    problems += [f"FD {fd}: a receipt the ledger does not know (made twice?)" for fd in sorted(by_fd)]
    return problems


def fault_session(reg, bench, fiscalctl):
    start(reg)
    first_fd = status(reg).last_fd + 1
    ledger = []
    for n, (fault, arm) in enumerate(FAULT_SESSION, 1):
        price = f"{100 + n}.00"                       # a total of its own per sale
        paid_by = 1081 if n % 2 else 1031
        ledger.append(receipt(reg, INCOME, [item(f"Товар {n}", price, "1", VAT_20)], paid_by,
                              f"sale {n} ({fault})", bench, arm))
    problems = compare(ledger, audit(fiscalctl, reg.port, first_fd))
    for p in problems:
        print(f"ledger: {p}", flush=True)
    if problems:
        sys.exit("the ledger and the storage's archive differ")
    print(f"ledger matches the audit: {len(ledger)} receipts, none missing, none doubled", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", required=True, help="the register's serial port (DIR/host)")
    parser.add_argument("--faults", metavar="DIR", help="run the fault session on the virtual register in DIR")
    parser.add_argument("--answer-timeout", type=float, help="seconds to wait for any answer (default: section 5's)")
    parser.add_argument("--fiscalctl", default="fiscalctl", help="fiscalctl, for the audit of the fault session")
    args = parser.parse_args()
    reg = Register(args.port, args.answer_timeout)
    try:
        if args.faults:
            fault_session(reg, Bench(args.faults), args.fiscalctl)
        else:
            day(reg)
    except (Refused, LinkLost) as e:
        sys.exit(f"pos_day: {e}")
    finally:
        reg.close()


if __name__ == "__main__":
    main()
