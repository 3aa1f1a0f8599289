#!/usr/bin/env python3
"""Checks numtext-probe against a second, independent implementation of the
number-text rules, written in Python with numpy's 80-bit long double standing
in for the 64-bit-significand intermediates.

Usage: number_text_check.py PATH-TO-numtext-probe [CASES]

It generates a fixed-seed table of cases (values near rounding boundaries,
every magnitude, all sizes and decimals), asks the probe, and prints every
disagreement. Exit status 0 when all agree, 1 otherwise, 77 (skipped) when
numpy is missing or has no 64-bit-significand long double here.
"""
import math
import os
import random
import struct
import subprocess
import sys

try:
    import numpy as np
except ImportError:  # Debian python3-numpy; CI installs it and requires the check
    print("numpy is missing")
    sys.exit(1 if os.environ.get("COSIMAT_REQUIRE_INTEROP") == "1" else 77)

L = np.longdouble
PRECISION = 16


def bits(x):
    return struct.pack(">d", x).hex()


def from_bits(h):
    return struct.unpack(">d", bytes.fromhex(h))[0]


def fail(size):
    return "*" * size, False


def format_integer(v, size, decimals):
    end = size - decimals - 1 if decimals > 0 else size
    if end <= 0:
        return fail(size)
    body = str(abs(v))
    if v < 0:
        body = "-" + body
    if len(body) > end:
        return fail(size)
    text = " " * (end - len(body)) + body
    if decimals > 0:
        text += "." + "0" * decimals
    return text, True


def format_double(x, width, size, decimals):
    if math.isinf(x) or math.isnan(x) or width == 99:
        return fail(size)
    point = size - decimals - 1 if decimals > 0 else None
    end = point if decimals > 0 else size
    if end <= 0:
        return fail(size)
    negative = x < 0
    magnitude = abs(x)
    whole = float(math.floor(magnitude))
    frac = magnitude - whole  # exact for binary64

    cells = [None] * size  # None: not written (yet)
    written = [False] * size
    first_nonzero = None

    def significant(a, b):
        n = b - a + 1
        if point is not None and a < point <= b:
            n -= 1
        return n

    pos = end - 1
    while True:
        t = float(L(whole) / L(10) + L(0.01))
        whole = float(math.floor(t))
        f = t - whole
        digit = int(math.floor(L(f) * L(10) + L(0.01)))
        cells[pos] = digit
        written[pos] = True
        if digit != 0:
            first_nonzero = pos
        if whole < 1:
            break
        if pos == 0:
            return fail(size)
        pos -= 1
    for p in range(pos):
        cells[p] = " "

    def next_digit():
        nonlocal frac
        t = frac * 10.0
        d = math.floor(t)
        frac = t - d
        return int(d)

    if decimals > 0:
        for p in range(point + 1, size):
            d = next_digit()
            cells[p] = d
            written[p] = True
            if first_nonzero is None and d != 0:
                first_nonzero = p
            if first_nonzero is not None and significant(first_nonzero, p) >= PRECISION:
                break

    k = 0 if first_nonzero is None else significant(first_nonzero, size - 1)
    r = next_digit()
    carry = 1 if r >= 5 else 0
    if r == 4 and 0 < k < PRECISION:
        m = PRECISION - k
        following = [next_digit() for _ in range(m)]
        carry = 1 if all(d == 9 for d in following[:-1]) and following[-1] >= 2 else 0

    to_zero = k - PRECISION if k > PRECISION else 0
    p = size - 1
    while True:
        if p < 0:
            if carry:
                return fail(size)
            break
        if p == point:
            p -= 1
            continue
        if to_zero > 0:
            if written[p] and isinstance(cells[p], int):
                carry = 1 if cells[p] >= 5 else 0
            cells[p] = 0
            to_zero -= 1
            p -= 1
            continue
        if not carry:
            break
        c = cells[p]
        if c == 9:
            cells[p] = 0
            p -= 1
            continue
        if isinstance(c, int):
            cells[p] = c + 1
        elif c == " ":
            cells[p] = 1
        break

    text = ["." if i == point else (c if c == " " else str(c)) for i, c in enumerate(cells)]
    if negative and any(ch in "123456789" for i, ch in enumerate(text) if i != point):
        first = next(i for i, ch in enumerate(text) if ch != " ")
        if first == 0:
            return fail(size)
        text[first - 1] = "-"
    return "".join(text), True


def format_number(kind, value, width, size, decimals):
    decimals = max(decimals, 0)
    if kind == "i":
        return format_integer(value, size, decimals)
    return format_double(value, width, size, decimals)


def trunc_int(v):
    return int(v) if not isinstance(v, float) else int(math.trunc(v))


def str_of(kind, value, width, decimals_of_value, given_width=None, given_decimals=None):
    w = width
    d = 0 if kind == "i" else decimals_of_value
    if w > 90:
        w = 90
    if given_width is not None:
        given = trunc_int(given_width)
        w, d = given, 0
        if w <= 0:
            w = 10
        consider = w > 1 or given <= 0
    else:
        consider = w > 1
    if given_decimals is not None and consider:
        d = trunc_int(given_decimals)
        if d <= 0:
            d, size = 0, w
        else:
            size = w if given_width is not None else w + d + 1
    else:
        size = w if d == 0 else w + d + 1
    if size <= 0:
        return ""
    return format_number(kind, value, width, size, d)[0]


def parse_number(text):
    i = 0
    while i < len(text) and text[i] in " \t\n\r":
        i += 1
    negative = False
    if i < len(text) and text[i] in "-+":
        negative = text[i] == "-"
        i += 1
    n, x, overflow, point, q = 0, 0.0, False, False, 0
    while i < len(text):
        c = text[i]
        if c.isdigit() and c in "0123456789":
            digit = ord(c) - 48
            if overflow:
                x = float(L(x) * L(10) + L(digit))
            elif n < 922337203685477580 or (n == 922337203685477580 and digit <= 7):
                n = n * 10 + digit
            else:
                overflow = True
                x = float(L(n) * L(10) + L(digit))
            if point:
                q += 1
        elif c == "." and not point:
            point = True
        else:
            break
        i += 1
    if negative:
        if overflow:
            x = -x
        else:
            n = -n
    if not point and not overflow:
        return ("i", n)
    value = x if overflow else float(n)
    if q > 0:
        divisor = float(10 ** q) if q <= 15 else math.pow(10.0, q)
        value = float(L(value) / L(divisor))
    return ("d", value)


def random_double(rng):
    choice = rng.random()
    if choice < 0.35:  # near a decimal rounding boundary
        decimals = rng.randint(0, 8)
        base = rng.randint(-10 ** rng.randint(1, 9), 10 ** rng.randint(1, 9))
        x = (base + 0.5) / 10 ** decimals
        for _ in range(rng.randint(0, 3)):
            x = math.nextafter(x, math.inf if rng.random() < 0.5 else -math.inf)
        return x
    if choice < 0.6:  # cosines and sums of squares
        return rng.uniform(-1, 1) if rng.random() < 0.5 else rng.uniform(0, 1e6)
    if choice < 0.8:  # any magnitude
        return rng.choice([-1, 1]) * 10 ** rng.uniform(-20, 20)
    if choice < 0.9:  # quarters and other short fractions
        return rng.randint(-4000, 4000) / 4
    return from_bits("%016x" % rng.getrandbits(64))


def build_cases(count, seed=20261220):
    rng = random.Random(seed)
    cases = []
    for _ in range(count):
        r = rng.random()
        size = rng.randint(1, 30)
        decimals = rng.randint(-2, 12)
        if r < 0.15:
            v = rng.randint(-10 ** rng.randint(1, 18), 10 ** rng.randint(1, 18))
            cases.append(("f i %d %d %d" % (v, size, decimals), ("i", v, 10, size, decimals)))
        elif r < 0.65:
            x = random_double(rng)
            w = 99 if rng.random() < 0.01 else rng.randint(1, 30)
            cases.append(("f d %s %d %d %d" % (bits(x), w, size, decimals),
                          ("d", x, w, size, decimals)))
        elif r < 0.85:
            x = random_double(rng)
            w, dec = rng.randint(0, 30), rng.randint(0, 10)
            args = []
            if rng.random() < 0.7:
                args.append(rng.randint(-2, 20))
                if rng.random() < 0.7:
                    args.append(rng.randint(-2, 10))
            request = "s d %s %d %d %s" % (bits(x), w, dec, " ".join(map(str, args)))
            cases.append((request.rstrip(), ("s", "d", x, w, dec, args)))
        else:
            x = random_double(rng)
            if math.isinf(x) or math.isnan(x):
                x = 1.5
            text = ("%.*f" % (rng.randint(0, 12), x)).rjust(rng.randint(1, 25))
            if rng.random() < 0.2:
                text = text.replace(" ", "*", 1)
            cases.append(("p " + text, ("p", text)))
    return cases


def expected(case):
    if case[0] in ("i", "d"):
        text, ok = format_number(*case)
        return "|%s| %s" % (text, "ok" if ok else "fail")
    if case[0] == "s":
        _, kind, x, w, dec, args = case
        given_w = args[0] if len(args) > 0 else None
        given_d = args[1] if len(args) > 1 else None
        return "|%s|" % str_of(kind, x, w, dec, given_w, given_d)
    kind, value = parse_number(case[1])
    return "i %d" % value if kind == "i" else "d " + bits(value)


def main():
    if np.finfo(np.longdouble).nmant != 63:
        print("no 64-bit-significand long double here")
        return 77
    args = sys.argv[1:]
    # --run-with RUNNER: the probe is a program for another system (a Windows
    # build, run by Wine); its C library ends the lines with CR LF.
    runner = []
    if args[:1] == ["--run-with"]:
        runner, args = [args[1]], args[2:]
    probe = args[0]
    count = int(args[1]) if len(args) > 1 else 20000
    cases = build_cases(count)
    requests = "".join(request + "\n" for request, _ in cases)
    answers = subprocess.run(runner + [probe], input=requests.encode("latin-1"),
                             stdout=subprocess.PIPE, check=True).stdout.decode("latin-1")
    answers = answers.replace("\r\n", "\n").split("\n")
    mismatches = 0
    for (request, case), answer in zip(cases, answers):
        want = expected(case)
        if answer != want:
            mismatches += 1
            if mismatches <= 20:
                print("%s\n  probe:    %s\n  expected: %s" % (request, answer, want))
    print("%d cases, %d disagreements" % (len(cases), mismatches))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
