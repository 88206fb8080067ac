#!/usr/bin/env python3
"""Runs examples/pos_day.py against a fresh virtual register, so that the
integrator's guide and the register cannot drift apart.

The register is new: the example registers it with the registration number
it makes by the guide's algorithm, and checks its receipts against the
storage's counters. The storage is told to swallow the sale's finish; as
soon as the example says it sent that finish, the register is killed and
started again on the same directory: the example must find out that the
receipt was not made, sell it again and finish the day.

Then, on the same register, the example's fault session sells one receipt
through each fault of the host line (DIR/host.ctl) and a register killed in
the middle of a finish, and compares its ledger with fiscalctl audit. The
answer time-out is short (2 s) so that the lost answers cost little; the
verdict does not depend on it: an answer that comes later than that takes
the lost-answer path, which must come to the same ledger.
"""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "pos_day.py"


def programs():
    listing = pathlib.Path(os.environ["FR_BUILD_DIR"]) / "test-programs.txt"
    return dict(line.split("=", 1) for line in listing.read_text().splitlines() if "=" in line)


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


class Sim:
    def __init__(self, exe, directory):
        self.exe, self.dir, self.proc = exe, directory, None

    def start(self):
        self.proc = subprocess.Popen([self.exe, "--dir", self.dir, "--fast"], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        for line in self.proc.stdout:
            if "fiscal-sim ready" in line:
                # Whatever it prints later must not fill the pipe and stop it.
                threading.Thread(target=self.proc.stdout.read, daemon=True).start()
                return
        fail(f"fiscal-sim did not start (exit {self.proc.wait()})")

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        # A killed register leaves its host link behind, and its pseudo-terminal
        # goes to the next program that asks: the example, reconnecting, would
        # reach another test's register.
        try:
            os.unlink(os.path.join(self.dir, "host"))
        except FileNotFoundError:
            pass

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        return self.proc.wait()


def run(cmd, **kw):
    done = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        fail(f"{cmd} exited {done.returncode}: {done.stdout}{done.stderr}")
    return done.stdout


def run_example(sim, args, kill_on):
    """Runs the example; kills and restarts the register the first time a
    line of the example starts with kill_on. Returns its output."""
    example = subprocess.Popen([sys.executable, str(EXAMPLE)] + args,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, killed = [], False
    for line in example.stdout:
        out.append(line)
        if line.startswith(kill_on) and not killed:
            sim.kill()
            sim.start()
            killed = True
    code = example.wait()
    text = "".join(out)
    print(text)
    if code != 0:
        fail(f"pos_day.py {' '.join(args)} exited {code}")
    if not killed:
        fail(f"the example never printed {kill_on!r}")
    return text


def expect(text, expected):
    for e in expected:
        if e not in text:
            fail(f"missing in the example's output: {e!r}")


def main():
    exe = programs()
    with tempfile.TemporaryDirectory(prefix="pos-day-") as d:
        sim = Sim(exe["fiscal-sim"], d)
        sim.start()
        ctl = exe["fiscalctl"]
        host = os.path.join(d, "host")
        # The registration number the example makes must be the one the
        # register's own tool makes for the same serial and taxpayer numbers.
        regnum = run([ctl, "regnum", "--make", "0000000001", "7707083893"]).split()[0]
        # The first receipt finish (storage command 0x16) gets no answer and is not carried out.
        run([ctl, "fs-ctl", "--dir", d, "at 0x16", "silence once"])

        text = run_example(sim, ["--port", host], "finish sent: sale")
        expected = [f"registration number {regnum}", "registered, FD 1", "sale: answer lost", "sale: was not made; making it again", "sale: receipt 1, FD 3,",
                    "total 344.00", "return: receipt 2, FD 4,", "total 45.00", "counters match the receipts", "cash out 455.00",
                    "shift 1 closed, FD 5", "day done"]
        expect(text, expected)
        paper = (pathlib.Path(d) / "paper.txt").read_text(encoding="utf-8")
        if "ДОКУМЕНТ ОТМЕНЕН" not in paper:
            fail("the restarted register did not print the cancelled receipt")

        text = run_example(sim, ["--port", host, "--faults", d, "--answer-timeout", "2", "--fiscalctl", ctl],
                           "finish sent: sale 9 (kill)")
        # The lost answer's receipt was made: the example's copy branch.
        expect(text, ["sale 1 (lost answer): was made as receipt", "printing a copy",
                      "sale 6 (lost data answer): no answer before the finish",
                      "sale 8 (unplugged): was not made; making it again",
                      "sale 9 (kill): was not made; making it again",
                      "ledger matches the audit: 9 receipts, none missing, none doubled"])
        paper = (pathlib.Path(d) / "paper.txt").read_text(encoding="utf-8")
        if "КОПИЯ" not in paper:
            fail("the copy of the receipt whose answer was lost was not printed")
        if sim.stop() != 0:
            fail("fiscal-sim did not stop cleanly")
    print("PASS")


if __name__ == "__main__":
    main()
