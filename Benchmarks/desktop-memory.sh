#!/usr/bin/env bash
# The real desktop application's memory with the Graph tab open, under Xvfb at the window's
# real size: a new user (temporary HOME) whose store holds ten indexed repositories (about
# 18,000 nodes). Each run starts zavri, lets it lay out and paint, then reads
# /proc/PID/status and /proc/PID/smaps_rollup and takes a screenshot of the screen.
#
#   Benchmarks/desktop-memory.sh [build folder with zavri] [bench folder] [runs] [port]
#
# The store is written by DesktopMemoryBenchmark --write-store (built in the bench folder).
set -euo pipefail

build=${1:-build}
bench=${2:-build-bench}
runs=${3:-3}
port=${4:-7512}
settle=${SETTLE_SECONDS:-12}
shots=${SHOTS:-/tmp/zavri-desktop-memory}

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.local/share/Zavri" "$work/runtime" "$shots"
chmod 700 "$work/runtime"
store="$work/home/.local/share/Zavri/memory.sqlite"
"$bench/DesktopMemoryBenchmark" "--write-store=$store" >/dev/null
echo "store: $(du -m "$store" | cut -f1) MiB ($store)"

# A display of our own: Xvfb picks a free number and tells it.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s $work/display ]] && break; sleep 0.1; done
display=$(cat "$work/display")
export DISPLAY=":$display"

field() { awk -v k="$1:" '$1 == k { print $2 }' "$2"; }

for run in $(seq 1 "$runs"); do
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" ZAVRI_HTTP_PORT="$port" "$build/zavri" >"$work/zavri.log" 2>&1 &
    app_pid=$!
    sleep "$settle"
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "zavri ended early:"; cat "$work/zavri.log"; exit 1
    fi
    import -window root "$shots/run-$run.png"
    cp "/proc/$app_pid/status" "$work/status"
    cp "/proc/$app_pid/smaps_rollup" "$work/rollup"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    app_pid=
    printf 'run %d: VmRSS %6.1f MiB  VmHWM %6.1f MiB  Anonymous %6.1f MiB  threads %s  screenshot %s\n' "$run" \
        "$(echo "$(field VmRSS "$work/status") / 1024" | bc -l)" \
        "$(echo "$(field VmHWM "$work/status") / 1024" | bc -l)" \
        "$(echo "$(field Anonymous "$work/rollup") / 1024" | bc -l)" \
        "$(field Threads "$work/status")" "$shots/run-$run.png"
done
