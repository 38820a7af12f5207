#!/bin/sh
# Runs the webview benchmarks under a private X server and session bus and prints
# the ratios. Usage: bench/webview/run.sh <build dir>
# Bare and framework runs alternate, and each ratio is the median of the ratios of
# neighbouring runs, so that a change in the machine's load during the run moves both.
set -eu
BIN="$(cd "${1:-build}" && pwd)/bench/webview/webview_bench"
RUNS="${RUNS:-5}"
if [ -z "${INSIDE:-}" ]; then
  export INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export XDG_DATA_HOME="$(mktemp -d)" XDG_CACHE_HOME="$(mktemp -d)"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { "$BIN" "$1" "$2" 2>/dev/null | awk -v f="$3" '/^result/ {for (i=1;i<=NF;i++) if ($i==f) print $(i+1)}'; }
# pairs MODE FIELD: one line "bare ovik" per run.
pairs() { i=0; while [ $i -lt "$RUNS" ]; do echo "$(field bare "$1" "$2") $(field ovik "$1" "$2")"; i=$((i+1)); done; }
report() {
  echo "$2" | awk -v what="$1" -v unit="$3" '
    {b[NR]=$1; o[NR]=$2; r[NR]=$2/$1}
    function med(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) {t = a[i]; a[i] = a[j]; a[j] = t}
      return a[int((n + 1) / 2)]
    }
    END {n = NR; printf "%s: bare %.1f %s, ovik %.1f %s, ratio %.3f\n", what, med(b, n), unit, med(o, n), unit, med(r, n)}'
}

report "round trip" "$(pairs roundtrip roundtrip)" us
loads=$(i=0; while [ $i -lt "$RUNS" ]; do
  b=$("$BIN" bare load 2>/dev/null | grep '^result'); o=$("$BIN" ovik load 2>/dev/null | grep '^result')
  echo "$b $o"; i=$((i+1)); done)
report "first load" "$(echo "$loads" | awk '{print $3, $8}')" ms
report "UI process RSS" "$(echo "$loads" | awk '{print $5, $10}')" KiB
channels=$(i=0; while [ $i -lt "$RUNS" ]; do "$BIN" ovik channel 2>/dev/null | sed -n 's/^result channel //p'; i=$((i+1)); done)
channel=$(echo "$channels" | sed -n 's/.*"mbps":\([0-9.]*\).*/\1/p' | median)
ordered=$(echo "$channels" | grep -c '"ordered":true' || true)
echo "channel 64 MiB: ${channel} MB/s (median of ${RUNS}; bytes in order in ${ordered} of ${RUNS})"
