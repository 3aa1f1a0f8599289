#!/usr/bin/env python3
"""The machine's limit for the pipeline benchmark: numpy reads the raw bytes
of the table and OpenBLAS runs X.T @ X on its values (on the threads
OPENBLAS_NUM_THREADS gives). Turning the texts into numbers is left out of the
time. With --write-bytes N --write-to DIR, writing N bytes (what cosimat
leaves) into a file in DIR is timed too, and the limit is the read plus the
larger of the product and the write. --commit also commits the written file to
the disk (fsync) inside the write's time, as cosimat commits every table it
closes. Prints the seconds."""
import argparse
import os
import time

import numpy as np


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--write-bytes", type=int, default=0)
    parser.add_argument("--write-to", default=".")
    parser.add_argument("--commit", action="store_true")
    args = parser.parse_args()
    path = args.path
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
    assert co.shape == (len(fields), len(fields))

    write_seconds = 0.0
    if args.write_bytes:
        target = os.path.join(args.write_to, "limit-output.bin")
        chunk = bytes(1 << 20)
        start = time.perf_counter()
        with open(target, "wb") as f:
            left = args.write_bytes
            while left > 0:
                left -= f.write(chunk[:min(left, len(chunk))])
            if args.commit:
                f.flush()
                os.fsync(f.fileno())
        write_seconds = time.perf_counter() - start
        os.remove(target)
    print("%.4f" % (read_seconds + max(product_seconds, write_seconds)))


if __name__ == "__main__":
    main()
