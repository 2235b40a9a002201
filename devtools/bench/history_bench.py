#!/usr/bin/env python3
"""history on a large record: a record of CHIPS chips (default 100,000) is made from one real
chip's row, then `tarnwick-cli history` reads it; printed are the time to its first line, its
whole time and its peak memory (text, --csv and --json), and its first line.

usage: history_bench.py TARNWICK-CLI [CHIPS]"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

cli = sys.argv[1]
chips = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
blink = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "hex", "blink.hex")

with tempfile.TemporaryDirectory() as folder:
    record = os.path.join(folder, "line.record")
    env = dict(os.environ, XDG_DATA_HOME=folder)
    subprocess.run([cli, "-p", "sim", "batch", blink, "--serial", "0xF0:1", "--record", record],
                   input=b"\n", env=env, check=True, stderr=subprocess.DEVNULL)
    db = sqlite3.connect(record)
    row = db.execute("SELECT time, station, port, board, chip, file, size, sha256, result, seconds "
                     "FROM chips").fetchone()
    db.executemany("INSERT INTO chips (time, station, port, board, chip, file, size, sha256, serial, result, "
                   "seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   ((row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], n, row[8], row[9])
                    for n in range(2, chips + 1)))
    db.execute("UPDATE tarnwick_meta SET value = ? WHERE key = 'next_serial'", (str(chips + 1),))
    db.commit()
    db.close()
    print(f"history of {chips} chips ({os.path.getsize(record) / 1e6:.1f} MB record)")
    for form in ([], ["--csv"], ["--json"]):
        start = time.monotonic()
        p = subprocess.Popen([cli] + form + ["history", "--record", record], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        first = p.stdout.readline()
        first_at = time.monotonic() - start
        lines = 1 + sum(1 for _ in p.stdout)
        _, status, usage = os.wait4(p.pid, 0)  # this child's own peak, not the batch's before it
        total = time.monotonic() - start
        name = " ".join(form) or "text"
        print(f"  {name:6}: first line after {first_at * 1000:.0f} ms, {lines} lines in {total:.2f} s, "
              f"peak memory {usage.ru_maxrss / 1024:.0f} MB, exit {os.waitstatus_to_exitcode(status)}")
        if not form:
            print("  first line: " + first.decode().rstrip())
