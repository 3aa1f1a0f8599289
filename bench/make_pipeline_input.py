#!/usr/bin/env python3
"""Writes a matrix.dbf for the pipeline benchmark.

make_pipeline_input.py OUT VARIABLES CASES [KIND]

KIND (the first field, ID C(8), always holds the case number):
  counts      about 90 % zeros, otherwise 1 to 3, in N(6,0) fields (the default)
  quarters    counts, but every second variable N(9,2) holding 0.25 to 2.00 in
              steps of 0.25 instead
  dense       0 to 9, each equally likely, in N(6,0) fields
  tenths      about 90 % zeros, otherwise 0.1 to 0.9, in N(8,2) fields
  hundredths  0.00 to 0.10, each equally likely, in N(6,2) fields
  mixed       counts, but every second variable tenths in N(8,2)
  ffield      counts, but the first variable an F(6,0) field
Each kind and size has its own fixed seed.
"""
import sys

import numpy as np

KINDS = ["counts", "quarters", "dense", "tenths", "hundredths", "mixed", "ffield"]


def texts(strings, width):
    """The fixed-width field texts of strings, as a (len, width) byte array."""
    joined = "".join(s.rjust(width) for s in strings).encode()
    return np.frombuffer(joined, dtype=np.uint8).reshape(len(strings), width)


def main():
    out, variables, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    kind = sys.argv[4] if len(sys.argv) > 4 else "counts"
    if kind not in KINDS:
        sys.exit("unknown kind %s (one of %s)" % (kind, ", ".join(KINDS)))
    seed = 20261220 + variables * 7 + cases
    if kind not in ("counts", "quarters"):
        seed += 1000003 * KINDS.index(kind)
    rng = np.random.default_rng(seed)

    # Per variable: field type, length, decimals, and the texts its codes stand for.
    count_texts = ["0", "1", "2", "3"]
    quarter_texts = ["0.00"] + ["%.2f" % (0.25 * k) for k in range(1, 9)]
    tenth_texts = ["0.00"] + ["%.2f" % (0.1 * k) for k in range(1, 10)]
    layouts = []
    for v in range(variables):
        if kind == "dense":
            layouts.append(("N", 6, 0, [str(k) for k in range(10)]))
        elif kind == "tenths" or (kind == "mixed" and v % 2 == 1):
            layouts.append(("N", 8, 2, tenth_texts))
        elif kind == "hundredths":
            layouts.append(("N", 6, 2, ["%.2f" % (0.01 * k) for k in range(11)]))
        elif kind == "quarters" and v % 2 == 1:
            layouts.append(("N", 9, 2, quarter_texts))
        elif kind == "ffield" and v == 0:
            layouts.append(("F", 6, 0, count_texts))
        else:
            layouts.append(("N", 6, 0, count_texts))

    # The codes: an index into each variable's texts, case by case.
    if kind == "dense":
        codes = rng.integers(0, 10, size=(cases, variables))
    elif kind == "hundredths":
        codes = rng.integers(0, 11, size=(cases, variables))
    else:
        nonzero = rng.random((cases, variables)) < 0.1
        counts = rng.integers(1, 4, size=(cases, variables))
        eighths = rng.integers(1, 9, size=(cases, variables))
        ninths = rng.integers(1, 10, size=(cases, variables)) if kind in ("tenths", "mixed") else None
        codes = np.zeros((cases, variables), dtype=np.int64)
        for v, (_, _, _, choices) in enumerate(layouts):
            if choices is tenth_texts:
                drawn = ninths[:, v]
            elif choices is quarter_texts:
                drawn = eighths[:, v]
            else:
                drawn = counts[:, v]
            codes[:, v] = np.where(nonzero[:, v], drawn, 0)

    fields = [("ID", "C", 8, 0)] + [("V%04d" % (v + 1), t, l, d)
                                    for v, (t, l, d, _) in enumerate(layouts)]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 * len(fields) + 34
    header = bytearray(32)
    header[0] = 3
    header[1:4] = bytes([126, 12, 20])
    header[4:8] = cases.to_bytes(4, "little")
    header[8:10] = header_length.to_bytes(2, "little")
    header[10:12] = record_length.to_bytes(2, "little")
    for name, kind_of_field, length, decimals in fields:
        d = bytearray(32)
        d[0:len(name)] = name.encode()
        d[11] = ord(kind_of_field)
        d[16] = length
        d[17] = decimals
        header += d
    header += b"\r\0"

    with open(out, "wb") as f:
        f.write(header)
        block = max(1, 4000000 // record_length)
        for start in range(0, cases, block):
            rows = min(block, cases - start)
            records = np.full((rows, record_length), ord(" "), dtype=np.uint8)
            ids = ["%d" % (k + 1) for k in range(start, start + rows)]
            records[:, 1:9] = np.frombuffer("".join(s.ljust(8) for s in ids).encode(),
                                            dtype=np.uint8).reshape(rows, 8)
            offset = 9
            for v, (_, length, _, choices) in enumerate(layouts):
                records[:, offset:offset + length] = texts(choices, length)[
                    codes[start:start + rows, v]]
                offset += length
            f.write(records.tobytes())
        f.write(b"\x1a")


if __name__ == "__main__":
    main()
