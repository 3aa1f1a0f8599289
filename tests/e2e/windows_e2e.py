#!/usr/bin/python3
"""cosimat.exe end to end under Wine, beside the Linux build.

Each case runs the Windows program inside tmux at 80 x 25, where Wine gives
it a real console, and the Linux program on the same input (headless, or in
tmux where the screen matters), then compares what each left: the files
(byte for byte but for the dates in the table headers), the screen, the
standard error stream and the exit code. Screens are polled with a deadline.

usage: windows_e2e.py WINE_RUN COSIMAT_EXE HOLD_FILE_EXE LINUX_COSIMAT EXAMPLES_DIR
"""
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

# Generous: Wine on a loaded machine of one core starts in tens of seconds.
DEADLINE_SECONDS = 180
FIRST_WRITTEN_ROW = 10
# The pane's title once the program has ended, set by the shell after it.
ENDED_TITLE = "cosimat-e2e-ended"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def masked(name, data):
    # The date of the last header write: bytes 1 to 3 of a table.
    if name.endswith(".dbf") and len(data) >= 4:
        return data[:1] + b"\0\0\0" + data[4:]
    return data


def files_of(folder, leave_out=()):
    out = {}
    for name in sorted(os.listdir(folder)):
        if name in leave_out:
            continue
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = masked(name, f.read())
    return out


def same_files(windows, linux):
    left_out = ("out.txt", "err.txt", "status")
    w = files_of(windows, left_out)
    l = files_of(linux, left_out)
    check(sorted(w) == sorted(l), "files differ: Windows %s, Linux %s" % (sorted(w), sorted(l)))
    for name in w:
        check(w[name] == l[name], "%s differs from the Linux build's" % name)


class Tmux:
    def __init__(self, scratch):
        self.socket = os.path.join(scratch, "tmux.sock")

    def run(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), check=True,
                              stdout=subprocess.PIPE).stdout.decode("utf-8", "replace")

    def start(self, folder, command, error_stream="err.txt"):
        # The status file appears when the program has ended; the pane stays,
        # and its title then tells that tmux has taken in all the program wrote.
        redirect = " 2>" + error_stream if error_stream else ""
        line = "%s%s; echo $? >status; printf '\\033]2;%s\\033\\\\'" % (
            command, redirect, ENDED_TITLE)
        self.run("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-c", folder,
                 line + "; sleep 600")
        self.run("set-option", "-g", "status", "off")

    def rows(self):
        text = self.run("capture-pane", "-p", "-t", "0")
        rows = text.split("\n")[:25]
        return rows + [""] * (25 - len(rows))

    def wait_for(self, what, predicate):
        end = time.time() + DEADLINE_SECONDS
        while time.time() < end:
            rows = self.rows()
            if predicate(rows):
                return rows
            time.sleep(0.1)
        raise Failure("no %s within %d s; the screen:\n%s" %
                      (what, DEADLINE_SECONDS, "\n".join(self.rows())))

    def takes_keys_raw(self):
        # Wine's console leaves the terminal in line mode with echo until the
        # program first waits for its input: a key sent before then would be
        # echoed onto the screen by the terminal itself.
        tty = self.run("display-message", "-p", "-t", "0", "#{pane_tty}").strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            modes = termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)
        return modes & (termios.ECHO | termios.ICANON) == 0

    def wait_for_key_wait(self, what, predicate):
        """The screen the program then waits for a key at, with the
        terminal taking keys raw, so that a key sent now reaches the program
        and nothing else."""
        return self.wait_for(what + " with the keys raw",
                             lambda r: predicate(r) and self.takes_keys_raw())

    def ended_rows(self):
        """The screen once the program has ended and tmux has taken in
        everything it wrote."""
        end = time.time() + DEADLINE_SECONDS
        while time.time() < end:
            if self.run("display-message", "-p", "-t", "0", "#{pane_title}").strip() == \
                    ENDED_TITLE:
                return self.rows()
            time.sleep(0.1)
        raise Failure("the pane did not see the program end within %d s" % DEADLINE_SECONDS)

    def keys(self, *keys):
        self.run("send-keys", "-t", "0", *keys)

    def stop(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)


def wait_status(folder):
    end = time.time() + DEADLINE_SECONDS
    path = os.path.join(folder, "status")
    while time.time() < end:
        if os.path.exists(path):
            with open(path) as f:
                text = f.read().strip()
            if text:
                return int(text)
        time.sleep(0.1)
    raise Failure("the program did not end within %d s" % DEADLINE_SECONDS)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


class Run:
    """One case: a Windows folder and a Linux folder with the same input."""

    def __init__(self, tool, name, matrix):
        self.tool = tool
        self.win = os.path.join(tool.scratch, name + "-windows")
        self.lin = os.path.join(tool.scratch, name + "-linux")
        for folder in (self.win, self.lin):
            os.makedirs(folder)
            if matrix:
                shutil.copy(matrix, os.path.join(folder, "matrix.dbf"))
        self.tmux = Tmux(tool.scratch + "/" + name)
        os.makedirs(tool.scratch + "/" + name)

    def windows(self, error_stream="err.txt", output=""):
        command = "%s %s" % (self.tool.wine_run, self.tool.exe)
        self.tmux.start(self.win, command + (" >" + output if output else ""), error_stream)

    def linux_headless(self, keys=b""):
        with open(os.path.join(self.lin, "out.txt"), "wb") as out, \
                open(os.path.join(self.lin, "err.txt"), "wb") as err:
            r = subprocess.run(["setsid", self.tool.linux], cwd=self.lin, input=keys, stdout=out,
                               stderr=err, timeout=DEADLINE_SECONDS)
        return r.returncode

    def linux_rows(self):
        # The rows written start with the screen's first that holds anything,
        # row 10 on the report and on the refusal screen.
        rows = [""] * FIRST_WRITTEN_ROW + read(self.lin, "out.txt").decode("latin-1").split("\n")
        return (rows + [""] * 25)[:25]


def box_rows(rows):
    return [i for i, r in enumerate(rows) if "\u250c" in r or "\u2514" in r]


def case_examples(tool):
    for example in ("small", "karate"):
        run = Run(tool, example, os.path.join(tool.examples, example, "matrix.dbf"))
        check(run.linux_headless() == 0, "the Linux build failed on " + example)
        run.windows()
        rows = run.tmux.wait_for("report", lambda r: "(Qelvo" in r[14])
        check(wait_status(run.win) == 0, example + ": exit code")
        run.tmux.stop()
        want = run.linux_rows()
        for row in (10, 11, 12, 13, 14):
            check(rows[row].rstrip() == want[row].rstrip(),
                  "%s row %d: %r, Linux %r" % (example, row, rows[row], want[row]))
        check(read(run.win, "err.txt") == b"", example + ": something on the error stream")
        same_files(run.win, run.lin)

    # The standard output sent to a file gets the rows at the end, from the
    # first that holds anything. (Wine then shows no console in the pane, so
    # the screen itself is not compared here.)
    run = Run(tool, "small-output", os.path.join(tool.examples, "small", "matrix.dbf"))
    check(run.linux_headless() == 0, "the Linux build failed on small")
    run.windows(output="out.txt")
    check(wait_status(run.win) == 0, "small with its output to a file: exit code")
    run.tmux.stop()
    check(read(run.win, "out.txt") == read(run.lin, "out.txt"),
          "the rows on the standard output %r, Linux %r" %
          (read(run.win, "out.txt"), read(run.lin, "out.txt")))
    check(read(run.lin, "out.txt").startswith(b"     The mean"),
          "the Linux rows start with a blank row: %r" % read(run.lin, "out.txt"))


def wait_box(run, message):
    return run.tmux.wait_for_key_wait("error box", lambda r: any(message in row for row in r) and
                                      len(box_rows(r)) == 2)


def linux_box(tool, name, matrix_after=None):
    """The Linux build's error box for a folder without matrix.dbf, in tmux."""
    folder = os.path.join(tool.scratch, name + "-linux-box")
    os.makedirs(folder)
    tmux = Tmux(tool.scratch + "/" + name + "-lbox")
    os.makedirs(tool.scratch + "/" + name + "-lbox")
    tmux.start(folder, tool.linux)
    rows = tmux.wait_for_key_wait("Linux error box", lambda r: len(box_rows(r)) == 2)
    tmux.keys("q")
    wait_status(folder)
    tmux.stop()
    return rows, read(folder, "err.txt")


def case_missing_matrix(tool):
    want_rows, want_err = linux_box(tool, "missing")
    top, bottom = box_rows(want_rows)

    quit_run = Run(tool, "missing-quit", None)
    quit_run.windows()
    rows = wait_box(quit_run, "Open error: matrix.dbf")
    check(box_rows(rows) == [top, bottom], "box rows %s, Linux %s" % (box_rows(rows),
                                                                       [top, bottom]))
    for row in range(top, bottom + 1):
        check(rows[row] == want_rows[row], "box row %d: %r, Linux %r" % (row, rows[row],
                                                                          want_rows[row]))
    # A second run in the folder meanwhile stops at once and changes nothing.
    before = sorted(os.listdir(quit_run.win))
    second = subprocess.run(["setsid", tool.wine_run, tool.exe], cwd=quit_run.win,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS)
    check(second.returncode == 1, "second run: exit code %d" % second.returncode)
    check(second.stderr == b"\r\nAnother run of cosimat is working in this folder; this one stops "
          b"and changes nothing.\r\n", "second run: %r" % second.stderr)
    check(sorted(os.listdir(quit_run.win)) == before, "the second run changed the folder")
    quit_run.tmux.keys("q")
    check(wait_status(quit_run.win) == 1, "Quit: exit code")
    quit_run.tmux.stop()
    check(read(quit_run.win, "err.txt") == want_err,
          "Quit report %r, Linux %r" % (read(quit_run.win, "err.txt"), want_err))
    check(want_err.startswith(b"\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 2)"),
          "the Linux Quit report: %r" % want_err)

    # With the error stream on the console, the report shows there, at the
    # cursor the box gave back, and the screen takes it in.
    on_screen = Run(tool, "missing-console", None)
    on_screen.windows(error_stream=None)
    wait_box(on_screen, "Open error: matrix.dbf")
    on_screen.tmux.keys("q")
    check(wait_status(on_screen.win) == 1, "Quit with the report on the console: exit code")
    # The report's CR LF, from the top left where the screen started, puts
    # its lines on the rows from 1 on.
    report = want_err.decode("latin-1").replace("\r", "").split("\n")
    rows = on_screen.tmux.ended_rows()
    on_screen.tmux.stop()
    for i, line in enumerate(report):
        check(rows[i].rstrip() == line.rstrip(), "report line %d on the console: %r, want %r" %
              (i, rows[i], line))

    retry = Run(tool, "missing-retry", None)
    retry.windows()
    wait_box(retry, "Open error: matrix.dbf")
    shutil.copy(os.path.join(tool.examples, "small", "matrix.dbf"), retry.win)
    retry.tmux.keys("r")
    retry.tmux.wait_for("report after Retry", lambda r: "(Qelvo" in r[14])
    check(wait_status(retry.win) == 0, "Retry: exit code")
    retry.tmux.stop()
    shutil.copy(os.path.join(tool.examples, "small", "matrix.dbf"), retry.lin)
    check(retry.linux_headless() == 0, "the Linux build failed on the small example")
    same_files(retry.win, retry.lin)


@contextlib.contextmanager
def held(tool, folder, *mode):
    """matrix.dbf in the folder held open by hold-file.exe until the block
    ends; the block starts once the hold is taken."""
    holder = subprocess.Popen([tool.wine_run, tool.hold_file, "matrix.dbf"] + list(mode),
                              cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        said = holder.stdout.readline().strip()
        check(said == b"held", "hold-file said %r" % said)
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=DEADLINE_SECONDS)


def case_held_matrix(tool):
    run = Run(tool, "held", os.path.join(tool.examples, "small", "matrix.dbf"))
    with held(tool, run.win):
        run.windows()
        # The open fails silently; the structure table it would have given is
        # then missing, and that is the error the box shows.
        rows = wait_box(run, "Open error: temp.dbf")
        check(any("(DOS Error 2)" in r for r in rows), "the box without its system part")
        run.tmux.keys("M-c")
        check(wait_status(run.win) == 0, "Alt+C: exit code")
        run.tmux.stop()
    err = read(run.win, "err.txt")
    check(err.startswith(b"\r\nCancelled at: "), "cancellation report %r" % err)
    check(sorted(os.listdir(run.win)) ==
          ["err.txt", "matrix.dbf", "status", "temp2.dbf", "words.dbf"],
          "files after the refused open: %s" % sorted(os.listdir(run.win)))


def case_input_only_read(tool):
    """A read-only matrix.dbf that another process reads meanwhile runs as
    any other: the run shares it with readers."""
    run = Run(tool, "readonly", os.path.join(tool.examples, "small", "matrix.dbf"))
    for folder in (run.win, run.lin):
        os.chmod(os.path.join(folder, "matrix.dbf"), 0o444)
    check(run.linux_headless() == 0, "the Linux build on a read-only matrix.dbf")
    with held(tool, run.win, "read"):
        run.windows()
        run.tmux.wait_for("report", lambda r: "(Qelvo" in r[14])
        check(wait_status(run.win) == 0, "read-only matrix.dbf: exit code")
        run.tmux.stop()
    check(read(run.win, "err.txt") == b"", "read-only matrix.dbf: %r" % read(run.win, "err.txt"))
    same_files(run.win, run.lin)


def case_input_refused(tool):
    """An open of matrix.dbf refused for another cause than a hold (here a
    folder of that name) is shown in the box with its code."""
    run = Run(tool, "refused", None)
    for folder in (run.win, run.lin):
        os.makedirs(os.path.join(folder, "matrix.dbf"))
    check(run.linux_headless() == 1, "the Linux build on a folder matrix.dbf")
    run.windows()
    rows = wait_box(run, "Open error: matrix.dbf")
    check(any("(DOS Error 5)" in r for r in rows), "the box without its code 5")
    run.tmux.keys("q")
    check(wait_status(run.win) == 1, "Quit: exit code")
    run.tmux.stop()
    first = b"\r\nError DBFNTX/1001  Open error: matrix.dbf (DOS Error 5)\r\n"
    for folder in (run.win, run.lin):
        check(read(folder, "err.txt").startswith(first), "report %r" % read(folder, "err.txt"))


def case_link_to_input(tool):
    """matrix2.dbf a hard link to matrix.dbf: the run stops before it writes
    anything, naming both files."""
    run = Run(tool, "link", os.path.join(tool.examples, "small", "matrix.dbf"))
    for folder in (run.win, run.lin):
        os.link(os.path.join(folder, "matrix.dbf"), os.path.join(folder, "matrix2.dbf"))
    check(run.linux_headless() == 1, "the Linux build on a linked matrix2.dbf")
    want = read(run.lin, "err.txt")
    check(want.startswith(b"\r\nmatrix2.dbf and matrix.dbf are one file (a link)"),
          "the Linux report %r" % want)
    before = files_of(run.win)
    r = subprocess.run(["setsid", tool.wine_run, tool.exe], cwd=run.win, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS)
    check(r.returncode == 1, "linked matrix2.dbf: exit code %d" % r.returncode)
    check(r.stderr == want, "linked matrix2.dbf: %r, Linux %r" % (r.stderr, want))
    check(files_of(run.win) == before, "the run changed the folder")


def write_dbf(path, fields, records):
    """A plain DBF table: fields as (name, type, length, decimals)."""
    header_length = 32 * len(fields) + 33
    record_length = 1 + sum(f[2] for f in fields)
    out = struct.pack("<BBBBIHH20x", 3, 124, 1, 2, len(records), header_length, record_length)
    for name, kind, length, decimals in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), length, decimals)
    out += b"\r"
    for record in records:
        out += b" " + b"".join(v.encode().rjust(f[2]) if f[1] == "N" else v.encode().ljust(f[2])
                               for v, f in zip(record, fields))
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


def case_refusal(tool):
    scratch_matrix = os.path.join(tool.scratch, "zero.dbf")
    write_dbf(scratch_matrix, [("ID", "C", 4, 0), ("A", "N", 4, 0), ("B", "N", 4, 0)],
              [("c1", "0", "1"), ("c2", "0", "2"), ("c3", "0", "0")])
    run = Run(tool, "refusal", scratch_matrix)
    check(run.linux_headless() == 0, "the Linux build on the refusal")
    want = run.linux_rows()
    check("variable named A" in want[16], "the Linux refusal screen: %r" % want[16])
    run.windows()
    rows = run.tmux.wait_for_key_wait("refusal's key wait",
                                      lambda r: any("Press any key" in row for row in r))
    for row in range(25):
        check(rows[row].rstrip() == want[row].rstrip(),
              "refusal row %d: %r, Linux %r" % (row, rows[row], want[row]))
    run.tmux.keys("M-c")
    check(wait_status(run.win) == 0, "Alt+C at the key wait: exit code")
    run.tmux.stop()
    err = read(run.win, "err.txt")
    check(err.startswith(b"\r\nCancelled at: "), "cancellation report %r" % err)


def case_command_line(tool):
    """/?, --help, --version and an unknown option answer without touching
    the folder; another word is named after a run on matrix.dbf."""
    matrix = os.path.join(tool.examples, "small", "matrix.dbf")
    folder = os.path.join(tool.scratch, "words")
    os.makedirs(folder)
    shutil.copy(matrix, folder)
    linux_help = subprocess.run([tool.linux, "--help"], stdout=subprocess.PIPE).stdout
    linux_version = subprocess.run([tool.linux, "--version"], stdout=subprocess.PIPE).stdout
    unknown = b"cosimat: unknown option -x (cosimat --help shows the usage)\r\n"
    for words, code, out, err in ((["/?"], 0, None, b""), (["--help"], 0, None, b""),
                                  (["data.dbf", "-h"], 0, None, b""),
                                  (["--version"], 0, linux_version.replace(b"\n", b"\r\n"), b""),
                                  (["-x"], 2, b"", unknown)):
        r = subprocess.run(["setsid", tool.wine_run, tool.exe] + words, cwd=folder,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=DEADLINE_SECONDS)
        what = " ".join(words)
        check(r.returncode == code, "%s: exit code %d" % (what, r.returncode))
        check(r.stderr == err, "%s: error stream %r" % (what, r.stderr))
        if out is None:
            # The Linux usage but for the help words, in CR LF lines.
            text = r.stdout.replace(b"\r\n", b"\n")
            check(b"\r" not in text and text.replace(b"-h, --help, /?", b"-h, --help") ==
                  linux_help, "%s: usage %r" % (what, r.stdout))
        else:
            check(r.stdout == out, "%s: standard output %r" % (what, r.stdout))
        check(os.listdir(folder) == ["matrix.dbf"], "%s touched the folder: %s" %
              (what, os.listdir(folder)))
        check(read(folder, "matrix.dbf") == read(os.path.dirname(matrix), "matrix.dbf"),
              "%s changed matrix.dbf" % what)

    run = Run(tool, "ignored-words", matrix)
    run.tmux.start(run.win, "%s %s data.dbf" % (tool.wine_run, tool.exe))
    run.tmux.wait_for("report", lambda r: "(Qelvo" in r[14])
    check(wait_status(run.win) == 0, "data.dbf: exit code")
    run.tmux.stop()
    check(read(run.win, "err.txt") == b"cosimat reads matrix.dbf in the current folder; "
          b"ignored: data.dbf\r\n", "the note on data.dbf: %r" % read(run.win, "err.txt"))
    check(run.linux_headless() == 0, "the Linux build failed on the small example")
    same_files(run.win, run.lin)


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    tool = type("Tool", (), {})()
    tool.wine_run, tool.exe, tool.hold_file, tool.linux, tool.examples = sys.argv[1:]
    if not os.access(tool.linux, os.X_OK):
        print("the Linux build's cosimat is missing: %s" % tool.linux)
        return 1
    failures = 0
    for case in (case_examples, case_missing_matrix, case_held_matrix, case_refusal,
                 case_command_line, case_input_only_read, case_input_refused,
                 case_link_to_input):
        tool.scratch = tempfile.mkdtemp(prefix="cosimat-win-e2e-")
        try:
            case(tool)
            print("ok   %s" % case.__name__)
        except Failure as f:
            failures += 1
            print("FAIL %s: %s" % (case.__name__, f))
        finally:
            for name in os.listdir(tool.scratch):
                path = os.path.join(tool.scratch, name)
                if os.path.isdir(path) and os.path.exists(os.path.join(path, "tmux.sock")):
                    Tmux(path).stop()
            shutil.rmtree(tool.scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
