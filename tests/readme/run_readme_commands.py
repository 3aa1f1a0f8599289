#!/usr/bin/env python3
"""Runs the R, Python and shell commands of the README's "Using it" section,
so that they cannot rot.

Usage: run_readme_commands.py README.md DIRECTORY-OF-cosimat

Every fenced block tagged sh, r or python runs, in the order of the README,
in one scratch folder with cosimat first on the PATH and no controlling
terminal. A block must exit with 0. After each block that wrote matrix.dbf,
cosimat runs there headless and must end with exit code 0 and its report;
the recipes all start from the same CSV, so their reports must agree.
Exit status 0 when all ran, 1 on a failure, 77 (skipped) when R, GDAL or a
Python module the commands use is missing, unless COSIMAT_REQUIRE_INTEROP=1.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

R_PACKAGES = ["foreign", "network", "igraph"]
PYTHON_MODULES = ["dbf", "igraph", "networkx"]
PROGRAMS = ["Rscript", "ogr2ogr", "tail"]


def section(text, title):
    start = text.index("\n## " + title + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:] if end < 0 else text[start:end]


def blocks(text):
    return re.findall(r"^```(sh|r|python)\n(.*?)^```$", text, flags=re.M | re.S)


def run(command, cwd, env, timeout=180):
    return subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          start_new_session=True, timeout=timeout)


def missing_tools(env):
    missing = [p for p in PROGRAMS if shutil.which(p, path=env["PATH"]) is None]
    if "Rscript" not in missing:
        for package in R_PACKAGES:
            probe = run(["Rscript", "-e", "library(%s)" % package], None, env, 60)
            if probe.returncode != 0:
                missing.append("R package " + package)
    for module in PYTHON_MODULES:
        if run([sys.executable, "-c", "import " + module], None, env, 60).returncode != 0:
            missing.append("Python module " + module)
    return missing


def main():
    readme, bindir = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme, encoding="utf-8") as f:
        commands = blocks(section(f.read(), "Using it"))
    kinds = {kind for kind, _ in commands}
    if kinds != {"sh", "r", "python"}:
        print("the section lost its sh, r or python blocks: %s" % sorted(kinds))
        return 1

    env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""))
    missing = missing_tools(env)
    if missing:
        print("missing: " + ", ".join(missing))
        return 1 if os.environ.get("COSIMAT_REQUIRE_INTEROP") == "1" else 77

    suffix = {"sh": ".sh", "r": ".R", "python": ".py"}
    # The python blocks run in this interpreter, the one that has the modules.
    interpreter = {"sh": ["sh", "-eu"], "r": ["Rscript"], "python": [sys.executable]}
    reports = {}
    with tempfile.TemporaryDirectory(prefix="cosimat-readme-") as work:
        for number, (kind, code) in enumerate(commands, 1):
            what = "block %d (%s)" % (number, kind)
            script = os.path.join(tempfile.gettempdir(), "%s-%d%s" % (
                os.path.basename(work), number, suffix[kind]))
            with open(script, "w", encoding="utf-8") as f:
                f.write(code)
            matrix = os.path.join(work, "matrix.dbf")
            before = open(matrix, "rb").read() if os.path.exists(matrix) else None
            try:
                result = run(interpreter[kind] + [script], work, env)
            finally:
                os.unlink(script)
            if result.returncode != 0:
                print("%s exited with %d:\n%s%s\n%s" % (what, result.returncode, code,
                                                        result.stdout.decode(errors="replace"),
                                                        result.stderr.decode(errors="replace")))
                return 1
            after = open(matrix, "rb").read() if os.path.exists(matrix) else None
            if after is None or after == before:
                continue
            ran = run(["cosimat"], work, env)
            report = ran.stdout.decode(errors="replace")
            if ran.returncode != 0 or ran.stderr or "Pearson's r = 0" not in report:
                print("cosimat on the matrix.dbf of %s: exit code %d\n%s%s" % (
                    what, ran.returncode, report, ran.stderr.decode(errors="replace")))
                return 1
            reports[what] = report
            print("%s wrote matrix.dbf; cosimat reports:\n%s" % (what, report.strip("\n")))
    if len(set(reports.values())) != 1:
        print("the recipes' tables give different reports: %s" % sorted(reports))
        return 1
    print("ran %d blocks; %d tables, one report" % (len(commands), len(reports)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
