#!/usr/bin/env python3
"""The Python peer of the pipeline benchmark: dbfread and numpy, the
co-occurrence and cosine matrices and the two text exports."""
import sys

import dbfread
import numpy as np


def main():
    table = dbfread.DBF(sys.argv[1], load=False)
    names = table.field_names[1:]
    rows = [[r[n] or 0 for n in names] for r in table]
    x = np.array(rows, dtype=float)
    co = x.T @ x
    ss = np.diag(co).copy()
    cosine = co / np.sqrt(np.outer(ss, ss))
    np.fill_diagonal(co, 0)
    np.fill_diagonal(cosine, 0)
    with open("coocc.dat", "w", newline="") as f:
        f.write("\r\nDL\r\nN=%d\r\nFORMAT = FULLMATRIX DIAGONAL PRESENT\r\nLABELS:" % len(names))
        for n in names:
            f.write("\r\n" + n)
        f.write("\r\nDATA:")
        for r in co:
            f.write("\r\n" + "".join("%g " % v for v in r))
        f.write("\r\n")
    sums = x.sum(axis=0)
    with open("cosine.net", "w", newline="") as f:
        f.write("\r\n*Vertices %d" % len(names))
        for i, n in enumerate(names):
            lg = "%.6f" % np.log(sums[i]) if sums[i] > 0 else "*" * 27
            f.write('\r\n%d "%s" 0.0 0.0 0.0  x_fact %s y_fact %s' % (i + 1, n, lg, lg))
        f.write("\r\n*Matrix ")
        for r in cosine:
            f.write("\r\n" + "".join("%.6f " % v for v in r))


if __name__ == "__main__":
    main()
