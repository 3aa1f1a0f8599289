#!/usr/bin/python3
"""cosimat-prepare.exe end to end under Wine, beside the Linux build.

Each case runs the Windows program and the Linux one on the same input, each
in a folder of its own, and compares what each left: the files (byte for
byte but for the dates in the table headers), the exit code and the two
streams (the Windows ones in CR LF lines). Then cosimat.exe runs the table
cosimat-prepare.exe wrote, in tmux, where Wine gives it a console.

usage: windows_prepare_e2e.py WINE_RUN PREPARE_EXE COSIMAT_EXE LINUX_BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from windows_e2e import DEADLINE_SECONDS, Failure, Tmux, check, files_of, wait_status


# A CSV as a spreadsheet in a German locale writes it: semicolons, decimal
# commas, CR LF, a BOM, a name with an accent, a label with a separator.
CSV = (b"\xef\xbb\xbfdoc;Gr\xc3\xb6\xc3\x9fe;configuration;Configurations;1990\r\n"
       b"\"a;b\";1,5;2;0;3\r\n"
       b"c;0,25;;4;1\r\n"
       b"d;2;1;1;0\r\n")


def run_both(tool, name, words, files=None, stdin=b""):
    """The Windows and the Linux program in folders of their own, headless."""
    results = []
    for side, command in (("windows", [tool.wine_run, tool.exe]), ("linux", [tool.linux])):
        folder = os.path.join(tool.scratch, name + "-" + side)
        os.makedirs(folder)
        for file_name, data in (files or {}).items():
            with open(os.path.join(folder, file_name), "wb") as f:
                f.write(data)
        r = subprocess.run(["setsid"] + command + words, cwd=folder, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=DEADLINE_SECONDS)
        results.append((folder, r))
    (wf, w), (lf, l) = results
    check(w.returncode == l.returncode, "%s: exit code %d, Linux %d" %
          (name, w.returncode, l.returncode))
    check(w.stdout.replace(b"\r\n", b"\n") == l.stdout,
          "%s: standard output %r, Linux %r" % (name, w.stdout, l.stdout))
    check(w.stderr.replace(b"\r\n", b"\n") == l.stderr,
          "%s: error stream %r, Linux %r" % (name, w.stderr, l.stderr))
    check(files_of(wf) == files_of(lf), "%s: files differ: Windows %s, Linux %s" %
          (name, sorted(os.listdir(wf)), sorted(os.listdir(lf))))
    return wf, w


def case_prepare_and_run(tool):
    folder, r = run_both(tool, "prepare", ["data.csv"], {"data.csv": CSV})
    check(r.returncode == 0, "prepare: exit code %d: %r" % (r.returncode, r.stderr))
    check(sorted(os.listdir(folder)) == ["data.csv", "matrix-names.csv", "matrix.dbf"],
          "prepare left %s" % os.listdir(folder))
    # cosimat.exe on the table: a complete run, the report on the screen.
    tmux = Tmux(tool.scratch)
    tmux.start(folder, "%s %s" % (tool.wine_run, tool.cosimat))
    try:
        status = wait_status(folder)
        check(status == 0, "cosimat.exe exit code %d" % status)
        check(any("(Qelvo" in r for r in tmux.ended_rows()), "no report on the screen")
        check(open(os.path.join(folder, "err.txt"), "rb").read() == b"",
              "cosimat.exe wrote to the error stream")
        check(os.path.exists(os.path.join(folder, "cosine.net")), "no cosine.net")
    finally:
        tmux.stop()


def case_problems_and_check(tool):
    zeros = b"id,a,z1,z2\r\nx,1,0,\r\ny,2,0,0\r\n"
    folder, r = run_both(tool, "zeros", ["data.csv"], {"data.csv": zeros})
    check(r.returncode == 1 and b"hold only zeros: Z1, Z2." in r.stderr,
          "zeros: %d %r" % (r.returncode, r.stderr))
    check(os.listdir(folder) == ["data.csv"], "zeros left %s" % os.listdir(folder))
    folder, r = run_both(tool, "drop", ["-", "--drop-zero", "-o", "m.dbf"], stdin=zeros)
    check(r.returncode == 0 and os.listdir(folder) == ["m.dbf"],
          "--drop-zero from the standard input: %d %s" % (r.returncode, os.listdir(folder)))
    with open(os.path.join(folder, "m.dbf"), "rb") as f:
        table = f.read()
    folder, r = run_both(tool, "check", ["--check", "m.dbf"], {"m.dbf": table})
    check(r.returncode == 0, "--check: %d %r" % (r.returncode, r.stderr))
    folder, r = run_both(tool, "exists", ["data.csv"], {"data.csv": zeros, "matrix.dbf": b"x"})
    check(r.returncode == 2, "an existing matrix.dbf: exit code %d" % r.returncode)


def case_names_beyond_ascii(tool):
    """Names with letters beyond ASCII, as the system's code page holds them,
    for the input, the output, its folder and the names table beside it."""
    csv = b"doc,a b,c\r\nx,1,2\r\ny,3,0\r\n"
    steps = (
        (["-q", "dat\u00e9.csv", "-o", "dossi\u00e9/sorti\u00e9.dbf"], b"", 0),
        (["-q", "dat\u00e9.csv", "-o", "dossi\u00e9/sorti\u00e9.dbf"], b"", 2),  # exists
        (["-q", "dat\u00e9.csv", "-o", "dossi\u00e9/sorti\u00e9.dbf", "--force"], b"", 0),
        (["-q", "-", "-o", "dossi\u00e9/\u00e0b.dbf"], csv, 0),
        (["-q", "--check", "dossi\u00e9/sorti\u00e9.dbf"], b"", 0),
    )
    folders = []
    for side, command in (("windows", [tool.wine_run, tool.exe]), ("linux", [tool.linux])):
        folder = os.path.join(tool.scratch, "names-" + side)
        os.makedirs(os.path.join(folder, "dossi\u00e9"))
        with open(os.path.join(folder, "dat\u00e9.csv"), "wb") as f:
            f.write(csv)
        for words, stdin, expected in steps:
            r = subprocess.run(["setsid"] + command + words, cwd=folder, input=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=DEADLINE_SECONDS)
            check(r.returncode == expected, "%s %s: exit code %d, not %d: %r" %
                  (side, " ".join(words), r.returncode, expected, r.stderr))
        folders.append(os.path.join(folder, "dossi\u00e9"))
    check(sorted(os.listdir(folders[0])) ==
          ["sorti\u00e9-names.csv", "sorti\u00e9.dbf", "\u00e0b-names.csv", "\u00e0b.dbf"],
          "names beyond ASCII left %s" % sorted(os.listdir(folders[0])))
    check(files_of(folders[0]) == files_of(folders[1]), "names beyond ASCII: files differ")


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    tool = type("Tool", (), {})()
    tool.wine_run, tool.exe, tool.cosimat, build = sys.argv[1:]
    tool.linux = os.path.join(build, "cosimat-prepare")
    if not os.access(tool.linux, os.X_OK):
        print("the Linux build's cosimat-prepare is missing: %s" % tool.linux)
        return 1
    failures = 0
    for case in (case_prepare_and_run, case_problems_and_check, case_names_beyond_ascii):
        tool.scratch = tempfile.mkdtemp(prefix="cosimat-prepare-win-e2e-")
        try:
            case(tool)
            print("ok   %s" % case.__name__)
        except Failure as f:
            failures += 1
            print("FAIL %s: %s" % (case.__name__, f))
        finally:
            shutil.rmtree(tool.scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
