#!/usr/bin/env python3
"""The Python way to a matrix.dbf from a CSV, as bench/compare --prepare
times it: the csv module, then python-dbf with a field per column, labels
C(n) and counts N(6,0).

prepare_peer.py INPUT.csv OUTPUT.dbf
"""
import csv
import sys

import dbf


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, newline="") as f:
        rows = csv.reader(f)
        header = next(rows)
        data = list(rows)
    width = max(len(r[0]) for r in data) if data else 1
    names = ["V%d" % i for i in range(len(header))]
    fields = "%s C(%d); " % (names[0], width) + "; ".join("%s N(6,0)" % n for n in names[1:])
    table = dbf.Table(target, fields, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for r in data:
        table.append(tuple([r[0]] + [int(v) if v else 0 for v in r[1:]]))
    table.close()


if __name__ == "__main__":
    main()
