#!/usr/bin/env python3
"""The machine's limit for the pipeline benchmark: numpy reads the raw bytes
of the table and one single-threaded OpenBLAS X.T @ X runs on its values.
Turning the texts into numbers is left out of the time. Prints the seconds."""
import sys
import time

import numpy as np


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        head = f.read(32)
    cases = int.from_bytes(head[4:8], "little")
    header_length = int.from_bytes(head[8:10], "little")
    record_length = int.from_bytes(head[10:12], "little")

    start = time.perf_counter()
    raw = np.fromfile(path, dtype=np.uint8)
    read_seconds = time.perf_counter() - start

    # Not timed: the values of the fields, from the texts.
    fields = []
    with open(path, "rb") as f:
        descriptors = f.read(header_length)[32:]
    offset = 1
    for i in range(0, len(descriptors) - 1, 32):
        if descriptors[i] == 0x0D:
            break
        length = descriptors[i + 16]
        if i > 0:
            fields.append((offset, length))
        offset += length
    records = raw[header_length:header_length + cases * record_length].reshape(cases, record_length)
    x = np.empty((cases, len(fields)))
    for j, (o, length) in enumerate(fields):
        x[:, j] = records[:, o:o + length].copy().view("S%d" % length).ravel().astype(float)

    start = time.perf_counter()
    co = x.T @ x
    product_seconds = time.perf_counter() - start
    print("%.4f" % (read_seconds + product_seconds))
    assert co.shape == (len(fields), len(fields))


if __name__ == "__main__":
    main()
