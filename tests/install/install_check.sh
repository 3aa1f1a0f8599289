#!/bin/sh
# make install-built (the step of make install after the build) into a
# scratch PREFIX and a scratch DESTDIR, then: exactly the tool, its manual
# page and the README are installed, and cosimat-prepare with its page, the
# tools stripped; the installed cosimat, found on the PATH, runs the small
# example headless and cosimat-prepare makes a table; man renders both pages
# without a warning and shows the version cosimat --version prints;
# make uninstall with the DESTDIR of one install removes what that install
# put there and leaves the other, fails when nothing was installed there, and
# fails naming a file it cannot remove.
# Exit 77 (skipped) when man is missing, unless COSIMAT_REQUIRE_INTEROP=1.
#
#   install_check.sh BUILD-DIR SOURCE-DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The make that runs this test is not the one below.
unset MAKEFLAGS MFLAGS MAKELEVEL
mk() { make -s -C "$source" BUILD="$build" INSTALLS="$scratch/installs" "$@"; }
files() { (cd "$1" && find . -type f | LC_ALL=C sort | tr '\n' ' '); }

opt="$scratch/opt"
root="$scratch/root"
mk install-built PREFIX="$opt" >/dev/null
mk install-built DESTDIR="$root" PREFIX=/usr/local >/dev/null
want="./bin/cosimat ./bin/cosimat-prepare ./share/doc/cosimat/README.md \
./share/man/man1/cosimat-prepare.1 ./share/man/man1/cosimat.1 "
[ "$(files "$opt")" = "$want" ] || fail "installed under PREFIX: $(files "$opt")"
[ "$(files "$root/usr/local")" = "$want" ] || fail "installed under DESTDIR: $(files "$root")"
[ "$(files "$root")" = "$(echo "$want" | sed 's|\./|./usr/local/|g')" ] ||
  fail "installed under DESTDIR: $(files "$root")"
cmp -s "$source/README.md" "$root/usr/local/share/doc/cosimat/README.md" || fail "README differs"
cp "$root/usr/local/share/man/man1/cosimat.1" "$scratch/cosimat.1"
cp "$root/usr/local/share/man/man1/cosimat-prepare.1" "$scratch/cosimat-prepare.1"

# The build keeps its debugging information; the installed tool does not.
if command -v readelf >/dev/null 2>&1; then
  readelf -S "$build/cosimat" | grep -q '\.debug_info' || fail "the build has no debug info"
  for tool in cosimat cosimat-prepare; do
    ! readelf -S "$root/usr/local/bin/$tool" | grep -q '\.debug_\|\.symtab' ||
      fail "the installed $tool is not stripped"
  done
fi

# The small example, without a controlling terminal: the report on stdout.
mkdir "$scratch/work"
cp "$source/examples/small/matrix.dbf" "$scratch/work/"
status=0
(cd "$scratch/work" && PATH="$root/usr/local/bin:$PATH" setsid -w cosimat \
  </dev/null >report.txt 2>errors.txt) || status=$?
[ "$status" = 0 ] || fail "cosimat exit code $status: $(cat "$scratch/work/errors.txt")"
grep -q "but when the zeros are not included (cosine > 0) :  0.701" "$scratch/work/report.txt" ||
  fail "report: $(cat "$scratch/work/report.txt")"
grep -q "Pearson's r = 0 for  0.632 < cosine < 0.849" "$scratch/work/report.txt" ||
  fail "report: $(cat "$scratch/work/report.txt")"
[ -f "$scratch/work/cosine.net" ] || fail "no cosine.net"
(cd "$scratch/work" && printf 'id,a,b\nx,1,2\ny,3,0\n' >data.csv &&
  PATH="$root/usr/local/bin:$PATH" cosimat-prepare -q -o prepared.dbf data.csv) ||
  fail "cosimat-prepare did not prepare a table"
[ -f "$scratch/work/prepared.dbf" ] || fail "no prepared.dbf"

# Uninstalling one install leaves the other; a second time there is nothing
# to remove, and that is a failure.
mk uninstall DESTDIR="$root" PREFIX=/usr/local >/dev/null 2>&1 || fail "uninstall from DESTDIR"
[ "$(files "$root")" = "" ] || fail "left after uninstall: $(files "$root")"
[ "$(files "$opt")" = "$want" ] || fail "the PREFIX install after the other's uninstall: $(files "$opt")"
if mk uninstall DESTDIR="$root" PREFIX=/usr/local >"$scratch/again.txt" 2>&1; then
  fail "a second uninstall succeeded: $(cat "$scratch/again.txt")"
fi
grep -q "nothing installed" "$scratch/again.txt" || fail "second uninstall: $(cat "$scratch/again.txt")"

# A file that cannot be removed (here a folder in its place, which rm -f
# refuses even to root) fails the uninstall, which names it and keeps it
# listed; a file already gone is passed over.
rm "$opt/share/doc/cosimat/README.md"
rm "$opt/share/man/man1/cosimat.1" && mkdir -p "$opt/share/man/man1/cosimat.1/x"
if mk uninstall PREFIX="$opt" >"$scratch/stuck.txt" 2>&1; then
  fail "uninstall succeeded with a file it could not remove: $(cat "$scratch/stuck.txt")"
fi
grep -q "could not remove:" "$scratch/stuck.txt" && grep -q "  $opt/share/man/man1/cosimat.1\$" \
  "$scratch/stuck.txt" || fail "uninstall did not name the file: $(cat "$scratch/stuck.txt")"
[ ! -e "$opt/bin/cosimat" ] || fail "uninstall stopped before removing the tool"
rm -r "$opt/share/man/man1/cosimat.1"
mk uninstall PREFIX="$opt" >"$scratch/rest.txt" 2>&1 || fail "the last uninstall: $(cat "$scratch/rest.txt")"
grep -q "already gone: $opt/share/man/man1/cosimat.1" "$scratch/rest.txt" ||
  fail "the last uninstall: $(cat "$scratch/rest.txt")"

if ! man --version >/dev/null 2>&1; then
  if [ "${COSIMAT_REQUIRE_INTEROP:-}" = 1 ]; then fail "man (Debian man-db) is missing"; fi
  echo "man (Debian man-db) is missing: the manual page is not rendered"
  exit 77
fi
page="$scratch/cosimat.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt" ||
  fail "man -l failed: $(cat "$scratch/warnings.txt")"
[ ! -s "$scratch/warnings.txt" ] || fail "man -l warns: $(cat "$scratch/warnings.txt")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "THE REPORT" "THE ERROR BOX" \
  "EXIT STATUS" "HEADLESS USE" EXAMPLES ENVIRONMENT "SEE ALSO"; do
  grep -q "^$section\$" "$scratch/page.txt" || fail "the page has no section $section"
done
version=$("$build/cosimat" --version)
tail -n 1 "$scratch/page.txt" | grep -qF "$version" ||
  fail "the page's footer does not show $version: $(tail -n 1 "$scratch/page.txt")"
page="$scratch/cosimat-prepare.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt" ||
  fail "man -l failed: $(cat "$scratch/warnings.txt")"
[ ! -s "$scratch/warnings.txt" ] || fail "man -l warns on cosimat-prepare.1: $(cat "$scratch/warnings.txt")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$scratch/page.txt" || fail "cosimat-prepare.1 has no section $section"
done
tail -n 1 "$scratch/page.txt" | grep -qF "$version" ||
  fail "cosimat-prepare.1's footer does not show $version: $(tail -n 1 "$scratch/page.txt")"
"$build/cosimat-prepare" --version | grep -qxF "cosimat-prepare ${version#cosimat }" ||
  fail "cosimat-prepare --version: $("$build/cosimat-prepare" --version)"
echo "installed twice, ran the small example and cosimat-prepare, uninstalled each and rendered the pages"
