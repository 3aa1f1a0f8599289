#!/bin/sh
# Finds a python3 that can import the given modules: the one on the PATH,
# else Debian's (/usr/bin/python3, where Debian's python3-* packages put
# their modules), so that a pyenv or virtualenv python3 first on the PATH
# does not hide them. COSIMAT_DEBIAN_PYTHON names another second choice
# (.ci/without-readers gives one that finds no module); empty, none.
#
#   python_with.sh --which MODULE...        prints the interpreter, exit 0; or
#                                           why there is none, exit 1
#   python_with.sh MODULE... -- SCRIPT ARG...
#                                           runs SCRIPT with it; or prints
#                                           why not and exits 77 (skipped),
#                                           1 under COSIMAT_REQUIRE_INTEROP=1
set -u
which_only=0
if [ "${1:-}" = --which ]; then which_only=1; shift; fi
modules=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do modules="$modules $1"; shift; done
[ "${1:-}" = -- ] && shift

# The modules a python3 lacks, by name.
lacks() {
  out=""
  for m in $modules; do "$1" -c "import $m" >/dev/null 2>&1 </dev/null || out="$out $m"; done
  echo $out
}
# The Debian packages that hold the modules named, and how to get them.
debian_hint() {
  packages=""
  for m in "$@"; do packages="$packages python3-$m"; done
  echo "missing Debian packages:$packages; make test installs them when run as root"
}

on_path=$(command -v python3 2>/dev/null || true)
second=${COSIMAT_DEBIAN_PYTHON-/usr/bin/python3}
found=""
reason=""
if [ -n "$on_path" ]; then
  missing=$(lacks "$on_path")
  if [ -z "$missing" ]; then
    found=$on_path
  else
    reason="python3 on the PATH ($on_path) lacks $missing"
  fi
else
  reason="no python3 on the PATH"
fi
if [ -z "$found" ] && [ -n "$second" ] && [ "$second" != "$on_path" ]; then
  if [ -x "$second" ]; then
    missing2=$(lacks "$second")
    if [ -z "$missing2" ]; then
      found=$second
    else
      reason="$reason, and $second lacks $missing2 ($(debian_hint $missing2))"
    fi
  else
    reason="$reason, and there is no $second (Debian's python3)"
  fi
elif [ -z "$found" ] && [ -n "${missing:-}" ] && [ "$on_path" = /usr/bin/python3 ]; then
  reason="$reason ($(debian_hint $missing))"
fi

if [ $which_only = 1 ]; then
  if [ -n "$found" ]; then echo "$found"; exit 0; fi
  echo "$reason"
  exit 1
fi
if [ -z "$found" ]; then
  echo "$reason"
  [ "${COSIMAT_REQUIRE_INTEROP:-}" = 1 ] && exit 1
  exit 77
fi
exec "$found" "$@"
