#!/bin/sh
# Runs the webview benchmarks under a private X server and session bus and prints
# the ratios. Usage: bench/webview/run.sh <build dir>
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
many() { i=0; while [ $i -lt "$RUNS" ]; do field "$@"; i=$((i+1)); done | median; }

rt_bare=$(many bare roundtrip roundtrip); rt_ovik=$(many ovik roundtrip roundtrip)
load_bare=$(many bare load load_ms); load_ovik=$(many ovik load load_ms)
rss_bare=$(many bare load rss_kib); rss_ovik=$(many ovik load rss_kib)
channel=$("$BIN" ovik channel 2>/dev/null | sed -n 's/^result channel //p')
echo "round trip: bare ${rt_bare} us, ovik ${rt_ovik} us, ratio $(awk "BEGIN {printf \"%.3f\", $rt_ovik / $rt_bare}")"
echo "first load: bare ${load_bare} ms, ovik ${load_ovik} ms, ratio $(awk "BEGIN {printf \"%.3f\", $load_ovik / $load_bare}")"
echo "UI process RSS: bare ${rss_bare} KiB, ovik ${rss_ovik} KiB, ratio $(awk "BEGIN {printf \"%.3f\", $rss_ovik / $rss_bare}")"
echo "channel 64 MiB: ${channel}"
