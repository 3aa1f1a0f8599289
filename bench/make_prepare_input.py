#!/usr/bin/env python3
"""Writes the CSV that bench/compare --prepare prepares: a label column, then
VARIABLES columns of counts, CASES rows. About 85 % of the counts are 0, the
others 1 to 3, so that every co-occurrence fits the run's field and the
table passes the preflight. Seeded: the same arguments give the same bytes.

make_prepare_input.py OUTPUT.csv VARIABLES CASES
"""
import random
import sys


def main():
    path, variables, cases = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(20)
    # A pool of rows' value parts, each a ready line: cheap to make, varied enough.
    choices = ["0"] * 17 + ["1", "2", "3"]
    pool = [",".join(rng.choice(choices) for _ in range(variables)) for _ in range(97)]
    with open(path, "w", newline="") as out:
        out.write("doc," + ",".join("word%d" % v for v in range(variables)) + "\r\n")
        for r in range(cases):
            out.write("d%d,%s\r\n" % (r, pool[(r * 31 + r // 97) % 97]))


if __name__ == "__main__":
    main()
