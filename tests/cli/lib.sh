# Helpers of the tabcore end-to-end tests. A test script is run as
#   bash SCRIPT TABCORE FIXTURES EXPECTED WORKDIR
# and fails (exit 1) at the first check that does not hold, saying which and why.
set -u
TABCORE=$1
FIXTURES=$2
EXPECTED=$3
WORK=$4
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
export COLUMNS=200 LC_ALL=C.UTF-8

fail() {
  echo "FAIL: $*" >&2
  echo "--- stdout:" >&2; cat out.txt >&2
  echo "--- stderr:" >&2; cat err.txt >&2
  exit 1
}

# run RC ARGS...: runs tabcore, expecting exit code RC; stdout in out.txt, stderr in err.txt.
run() {
  local want=$1; shift
  "$TABCORE" "$@" >out.txt 2>err.txt
  local rc=$?
  [ "$rc" = "$want" ] || fail "tabcore $* exited $rc, expected $want"
}

# same NAME: stdout equals the expected file NAME (TABCORE_UPDATE_EXPECTED=1 rewrites it).
same() {
  if [ -n "${TABCORE_UPDATE_EXPECTED:-}" ]; then cp out.txt "$EXPECTED/$1"; fi
  diff -u "$EXPECTED/$1" out.txt >diff.txt || { cat diff.txt >&2; fail "output differs from $1"; }
}

# has FILE TEXT: FILE (out.txt or err.txt) holds the text.
has() {
  grep -qF -- "$2" "$1" || fail "$1 lacks: $2"
}

# lacks FILE TEXT
lacks() {
  if grep -qF -- "$2" "$1"; then fail "$1 holds: $2"; fi
}

# clean FILE: FILE holds no control character but line ends (nothing a terminal would act on).
clean() {
  if LC_ALL=C grep -q '[[:cntrl:]]' "$1"; then fail "$1 holds a control character: $(LC_ALL=C grep -n '[[:cntrl:]]' "$1" | od -c | head -5)"; fi
}
