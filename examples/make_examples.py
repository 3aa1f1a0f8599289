#!/usr/bin/env python3
"""Writes the bundled example inputs.

karate/matrix.dbf: Zachary's karate club as networkx ships it
(networkx.karate_club_graph(), Debian python3-networkx): the 34 members as
cases and the same 34 members as variables M1..M34, the tie strengths as
values (0 where there is no tie), in N(4,0) fields, which hold every sum of
squares. The first field ID C(5) names the member.

small/matrix.dbf: three variables A, B, C in N(3,0) fields and two cases,
(1, 2, 0) and (3, 1, 1), with an ID C(5) first field.

The files are plain dBASE III tables (version 0x03) with a fixed header date,
so that running the script again gives the same bytes.

Run with a python3 that has Debian's python3-networkx: python3 examples/make_examples.py
"""
import os
import struct

HEADER_DATE = (2026 - 1900, 12, 20)


def write_dbf(path, fields, records):
    """fields: (name, type, length, decimals); records: tuples of texts/numbers."""
    header_length = 32 * len(fields) + 34
    record_length = 1 + sum(f[2] for f in fields)
    out = bytearray()
    out += struct.pack("<B3BIHH20x", 0x03, *HEADER_DATE, len(records),
                       header_length, record_length)
    for name, kind, length, decimals in fields:
        out += struct.pack("<11sc4xBB14x", name.encode("ascii"), kind.encode("ascii"),
                           length, decimals)
    out += b"\x0d\x00"
    for record in records:
        out += b" "
        for (name, kind, length, decimals), value in zip(fields, record):
            if kind == "C":
                text = str(value).ljust(length)
            else:
                text = ("%.*f" % (decimals, value)).rjust(length)
            assert len(text) == length, (name, value)
            out += text.encode("ascii")
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def karate(path):
    import networkx
    graph = networkx.karate_club_graph()
    members = sorted(graph.nodes())
    fields = [("ID", "C", 5, 0)] + [("M%d" % (m + 1), "N", 4, 0) for m in members]
    records = []
    for case in members:
        row = [str(case + 1)]
        for variable in members:
            tie = graph.get_edge_data(case, variable)
            row.append(tie.get("weight", 1) if tie else 0)
        records.append(row)
    write_dbf(path, fields, records)


def small(path):
    fields = [("ID", "C", 5, 0), ("A", "N", 3, 0), ("B", "N", 3, 0), ("C", "N", 3, 0)]
    write_dbf(path, fields, [("1", 1, 2, 0), ("2", 3, 1, 1)])


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    karate(os.path.join(here, "karate", "matrix.dbf"))
    small(os.path.join(here, "small", "matrix.dbf"))
