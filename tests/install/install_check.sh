#!/bin/sh
# make install into a scratch DESTDIR, then: exactly the tool and its manual
# page are installed and listed; the installed cosimat, found on the PATH,
# runs the small example headless; man renders the page without a warning.
# Exit 77 (skipped) when man is missing, unless COSIMAT_REQUIRE_INTEROP=1.
#
#   install_check.sh BUILD-DIR SOURCE-DIR
set -eu
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$scratch/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr/local --component cosimat >/dev/null
installed=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "./usr/local/bin/cosimat ./usr/local/share/man/man1/cosimat.1 " ] ||
  fail "installed: $installed"
listed=$(sort "$build/install_manifest_cosimat.txt" | tr '\n' ' ')
# Without DESTDIR, which make uninstall puts in front again.
[ "$listed" = "/usr/local/bin/cosimat /usr/local/share/man/man1/cosimat.1 " ] ||
  fail "manifest: $listed"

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

if ! man --version >/dev/null 2>&1; then
  if [ "${COSIMAT_REQUIRE_INTEROP:-}" = 1 ]; then fail "man (Debian man-db) is missing"; fi
  echo "man (Debian man-db) is missing: the manual page is not rendered"
  exit 77
fi
page="$root/usr/local/share/man/man1/cosimat.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt" ||
  fail "man -l failed: $(cat "$scratch/warnings.txt")"
[ ! -s "$scratch/warnings.txt" ] || fail "man -l warns: $(cat "$scratch/warnings.txt")"
for section in NAME SYNOPSIS DESCRIPTION FILES "THE REPORT" "THE ERROR BOX" "EXIT STATUS" \
  "HEADLESS USE" ENVIRONMENT; do
  grep -q "^$section\$" "$scratch/page.txt" || fail "the page has no section $section"
done
echo "installed, ran the small example and rendered the page"
