#!/bin/sh
# The scripts the test run itself relies on: python_with.sh picks the python3
# on the PATH when it has the modules, else the second choice, and names both
# with what they lack when neither has them; skip_reasons.awk gives each
# skipped test of a JUnit report its reason. Stand-in interpreters play
# pyenv's and Debian's, each knowing its own modules.
#
#   support_scripts_check.sh SUPPORT-DIR
set -eu
support=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# interpreter DIR NAME MODULE...: a python3 in DIR that imports the modules
# given and otherwise prints who ran it and with what.
interpreter() {
  mkdir -p "$1"
  {
    echo '#!/bin/sh'
    echo 'if [ "$1" = -c ]; then case "$2" in'
    for m in $(echo "$@" | cut -d ' ' -f 3-); do echo "  'import $m') exit 0 ;;"; done
    echo '  *) exit 1 ;; esac; fi'
    echo "echo \"$2 ran \$*\""
  } >"$1/python3"
  chmod +x "$1/python3"
}
interpreter "$scratch/pyenv" pyenv numpy
interpreter "$scratch/debian" debian numpy igraph
debian="$scratch/debian/python3"
# CI requires every reader (COSIMAT_REQUIRE_INTEROP=1); the skip is tested
# without it, and the failure with it, below.
unset COSIMAT_REQUIRE_INTEROP
pick() { PATH="$scratch/pyenv:$PATH" COSIMAT_DEBIAN_PYTHON=$debian sh "$support/python_with.sh" "$@"; }

[ "$(pick --which numpy)" = "$scratch/pyenv/python3" ] || fail "numpy: $(pick --which numpy)"
[ "$(pick --which igraph)" = "$debian" ] || fail "igraph: $(pick --which igraph)"
[ "$(pick igraph -- script.py a)" = "debian ran script.py a" ] || fail "run: $(pick igraph -- script.py a)"

status=0
why=$(pick --which igraph dbfread) || status=$?
[ $status = 1 ] || fail "--which without an interpreter: exit $status"
[ "$why" = "python3 on the PATH ($scratch/pyenv/python3) lacks igraph dbfread, and $debian lacks dbfread (missing Debian packages: python3-dbfread; make test installs them when run as root)" ] ||
  fail "reason: $why"
status=0
why=$(pick dbfread -- script.py) || status=$?
[ $status = 77 ] || fail "a run without an interpreter: exit $status, not skipped"
[ "$why" = "python3 on the PATH ($scratch/pyenv/python3) lacks dbfread, and $debian lacks dbfread (missing Debian packages: python3-dbfread; make test installs them when run as root)" ] ||
  fail "reason of the skip: $why"
status=0
COSIMAT_REQUIRE_INTEROP=1 pick dbfread -- script.py >/dev/null || status=$?
[ $status = 1 ] || fail "required and missing: exit $status"

# No second choice; no python3 on the PATH at all.
status=0
why=$(PATH="$scratch/pyenv:$PATH" COSIMAT_DEBIAN_PYTHON= sh "$support/python_with.sh" --which igraph) ||
  status=$?
[ $status = 1 ] && [ "$why" = "python3 on the PATH ($scratch/pyenv/python3) lacks igraph" ] ||
  fail "without a second choice: exit $status, $why"
mkdir "$scratch/empty"
why=$(PATH="$scratch/empty" COSIMAT_DEBIAN_PYTHON=$debian /bin/sh "$support/python_with.sh" --which igraph)
[ "$why" = "$debian" ] || fail "no python3 on the PATH: $why"

cat >"$scratch/tests.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="3" failures="0" disabled="0" skipped="2">
	<testcase name="readme_commands" classname="readme_commands" time="1.2" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>first line
python3 on the PATH (/x/python3) lacks &apos;dbf&apos; &amp; igraph

</system-out>
	</testcase>
	<testcase name="Passing.Test" classname="Passing.Test" time="0.1" status="run">
		<system-out>[  PASSED  ] 1 test.
</system-out>
	</testcase>
	<testcase name="InteropTest.DbfreadReadsOurTables" classname="X" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>Running main() from gtest_main.cc
[ RUN      ] InteropTest.DbfreadReadsOurTables
/src/tests/table/interop_test.cpp:135: Skipped
tmux is missing; make test installs it when run as root
[  SKIPPED ] InteropTest.DbfreadReadsOurTables (306 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
	</testcase>
</testsuite>
XML
got=$(awk -f "$support/skip_reasons.awk" "$scratch/tests.xml")
want="skipped:
  readme_commands: python3 on the PATH (/x/python3) lacks 'dbf' & igraph
  InteropTest.DbfreadReadsOurTables: tmux is missing; make test installs it when run as root"
[ "$got" = "$want" ] || fail "skip reasons:
$got"
echo "python_with.sh and skip_reasons.awk as expected"
