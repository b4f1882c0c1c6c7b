#!/usr/bin/env bash
# The bar's CPU time at a given ticker rate: the real program under Xvfb, logged in to the
# exchange simulator, its user and system time read from /proc over a fixed window once the
# price is live. Prints one line per rate: ticks of the process, percent of one core.
#
#   bench/bar_cpu.sh [build folder=build] [seconds per rate=60] [rates...=2 20 100]
#
# With PERF_DIR set, each window is also recorded by perf (call graphs) into
# $PERF_DIR/bar-<rate>.data, to see where the time goes; PERF_CALL_GRAPH chooses how the
# stacks are walked (default fp; dwarf also sees through Qt's libraries, at a higher cost).
# With PERF_STAT set, perf counts the window's instructions and context switches instead:
# figures that a busy machine changes less than the time.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
shift 2 2>/dev/null || shift $#
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(2 20 100)
work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x300x24 -nolisten tcp 2>"$work/xvfb.log")
pids+=($!)
read -r -t 20 display <&3
export DISPLAY=":$display"
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Nanoseconds on a CPU per thread ("<tid> <name> <ns>"), to say which thread the time went to.
thread_ns() {
  local task
  for task in /proc/"$1"/task/*; do
    echo "${task##*/} $(tr ' ' _ <"$task/comm") $(cut -d' ' -f1 "$task/schedstat")"
  done 2>/dev/null
}

for rate in "${rates[@]}"; do
  run="$work/rate-$rate"
  mkdir -p "$run"
  "$build/tools/simulator/qd-exchange-sim" --state-dir "$work/simulator" --ticker-rate "$rate" \
    </dev/null >"$run/simulator.log" 2>&1 &
  sim=$!
  pids+=($sim)
  for ((i = 0; i < 300; i++)); do grep -q '^READY' "$run/simulator.log" && break; sleep 0.1; done
  field() { grep -m1 "^$1 " "$run/simulator.log" | cut -d' ' -f2-; }
  cp "$build/app/quickdesk" "$run/quickdesk"
  "$build/tools/demo/qd-demo-settings" write "$run/quickdesk.ini" "$(field REST)" "$(field FEED)" \
    "$(field CA)" "$(field KEY)" "$(field SECRET)" "$(field PASSPHRASE)"
  "$run/quickdesk" >"$run/quickdesk.log" 2>&1 &
  bar=$!
  pids+=($bar)
  xdotool search --sync --name "^Quick Desk Login$" >/dev/null
  sleep 0.5 # the dialog takes keys once it is shown and focused
  xdotool search --name "^Quick Desk Login$" windowactivate --sync key Return 2>/dev/null ||
    xdotool key Return
  for ((i = 0; i < 300; i++)); do
    xdotool search --name '^\$[0-9]' >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 2 # past the login's own work
  before=$(cpu_ticks "$bar")
  thread_ns "$bar" >"$run/threads-before"
  if [ -n "${PERF_STAT:-}" ]; then
    perf stat -e task-clock,context-switches,instructions -p "$bar" -- sleep "$seconds" 2>&1 |
      grep -E 'task-clock|context-switches|instructions' | sed 's/^ */      /'
  elif [ -n "${PERF_DIR:-}" ]; then
    perf record -q -F 4999 --call-graph "${PERF_CALL_GRAPH:-fp}" -p "$bar" -o "$PERF_DIR/bar-$rate.data" -- sleep "$seconds" \
      2>/dev/null
  else
    sleep "$seconds"
  fi
  after=$(cpu_ticks "$bar")
  thread_ns "$bar" >"$run/threads-after"
  awk -v r="$rate" -v t=$((after - before)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "%4d tickers/s: %5d ticks in %d s, %.2f %% of a core\n", r, t, s, 100 * t / (hz * s) }'
  # Each thread's share, busiest first (the main thread is the UI's); one started during the
  # window is marked "new" (a reconnected feed reads on a new thread), and one that ended in it
  # is not seen.
  awk -v s="$seconds" -v main="$bar" 'NR == FNR { was[$1] = $3; next }
    { d = $3 - (($1 in was) ? was[$1] : 0); name = ($1 == main ? "UI" : $2) (($1 in was) ? "" : " (new)")
      if (d > 0) printf "      %-16s %6.3f %%\n", name, 100 * d / (s * 1e9) }' \
    "$run/threads-before" "$run/threads-after" | awk '{ print $(NF - 1), $0 }' | sort -nr |
    cut -d' ' -f2-
  kill "$bar" "$sim" 2>/dev/null || true
  wait "$bar" "$sim" 2>/dev/null || true
done
