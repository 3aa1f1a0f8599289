#!/usr/bin/env python3
"""Writes a matrix.dbf of sparse counts for the pipeline benchmark.

make_pipeline_input.py OUT VARIABLES CASES [quarters]

About 90 % of the values are 0, the others 1 to 3, in N(6,0) fields; with
"quarters" every second variable is N(9,2) and holds 0.25 to 2.00 in steps
of 0.25 instead. The first field, ID C(8), holds the case number. Fixed seed.
"""
import sys

import numpy as np


def main():
    out, variables, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    quarters = len(sys.argv) > 4 and sys.argv[4] == "quarters"
    rng = np.random.default_rng(20261220 + variables * 7 + cases)
    fields = [("ID", "C", 8, 0)]
    for v in range(variables):
        if quarters and v % 2 == 1:
            fields.append(("V%04d" % (v + 1), "N", 9, 2))
        else:
            fields.append(("V%04d" % (v + 1), "N", 6, 0))
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 * len(fields) + 34
    header = bytearray(32)
    header[0] = 3
    header[1:4] = bytes([126, 12, 20])
    header[4:8] = cases.to_bytes(4, "little")
    header[8:10] = header_length.to_bytes(2, "little")
    header[10:12] = record_length.to_bytes(2, "little")
    for name, kind, length, decimals in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode()
        d[11] = ord(kind)
        d[16] = length
        d[17] = decimals
        header += d
    header += b"\r\0"

    nonzero = rng.random((cases, variables)) < 0.1
    counts = rng.integers(1, 4, size=(cases, variables))
    eighths = rng.integers(1, 9, size=(cases, variables))
    columns = [np.char.add(np.full(cases, " "), np.char.ljust(
        np.char.mod("%d", np.arange(1, cases + 1)), 8))]
    for v in range(variables):
        if quarters and v % 2 == 1:
            values = np.where(nonzero[:, v], eighths[:, v] * 0.25, 0.0)
            columns.append(np.char.rjust(np.char.mod("%.2f", values), 9))
        else:
            values = np.where(nonzero[:, v], counts[:, v], 0)
            columns.append(np.char.rjust(np.char.mod("%d", values), 6))
    with open(out, "wb") as f:
        f.write(header)
        block = 2000
        for start in range(0, cases, block):
            rows = [c[start:start + block] for c in columns]
            joined = rows[0]
            for r in rows[1:]:
                joined = np.char.add(joined, r)
            f.write("".join(joined.tolist()).encode())
        f.write(b"\x1a")


if __name__ == "__main__":
    main()
