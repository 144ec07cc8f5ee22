#!/usr/bin/env bash
# How long the real window takes, from its start, to show the table of a workspace root of N small
# Git repositories (the start-up scan), under Xvfb; each executable given is started ROUNDS times,
# interleaved, and the median of each is printed, with the ratio of each to the first.
#
#   bench/window_first_scan.sh [-n N] [-r ROUNDS] EXECUTABLE...
set -euo pipefail

count=1000
rounds=3
while getopts "n:r:" option; do
  case $option in
    n) count=$OPTARG ;;
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(($# > 0)) || { echo "usage: window_first_scan.sh [-n N] [-r ROUNDS] EXECUTABLE..." >&2; exit 2; }

# shellcheck source=../tests/e2e/window_lib.sh
source "$(dirname "$0")/../tests/e2e/window_lib.sh" window_first_scan
require_tools Xvfb openbox xprop xdpyinfo dbus-daemon

projects="$work/projects"
mkdir -p "$projects"
make_template_repository
for i in $(seq -w 1 "$count"); do cp -a "$template" "$projects/p$i"; done
# The first name as `seq -w` writes it: padded to the width of the last.
first_row="Open project workspace for p$(printf "%0${#count}d" 1)"

start_display
start_accessibility_bus

# One start of EXECUTABLE with a fresh data folder; prints the seconds until the first row shows,
# or "ended" when the program ended before (a crash counts as no time).
time_first_scan() {
  local exe=$1 data="$work/data-$RANDOM"
  mkdir -p "$data/com.tessary.vantorel"
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$data/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"work","roots":[{"id":"work","label":"work","path":"%s"}]}\n' \
    "$projects" >"$data/com.tessary.vantorel/workspace.json"
  local begun=$EPOCHREALTIME
  env -u XDG_RUNTIME_DIR -u VANTOREL_SHELL_PROBE HOME="$work/home" XDG_DATA_HOME="$data" \
    DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" "$exe" >"$work/app.log" 2>&1 &
  local app=$!
  started+=("$app")
  until shows "push button" "$first_row"; do
    if ! running "$app"; then
      wait "$app" 2>/dev/null || true
      rm -rf "$data"
      echo ended
      return 0
    fi
    sleep 0.2
  done
  local ended=$EPOCHREALTIME
  stop_pid "$app"
  rm -rf "$data"
  awk -v a="$begun" -v b="$ended" 'BEGIN { printf "%.2f", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for ((round = 1; round <= rounds; round++)); do
  for exe in "$@"; do times[$exe]+="$(time_first_scan "$exe") "; done
done
baseline=""
for exe in "$@"; do
  m=$( (tr ' ' '\n' <<<"${times[$exe]}" | grep -v ended | grep . || true) | median)
  if [[ -z $m ]]; then
    printf '%s: no start showed its table (%s)\n' "$exe" "${times[$exe]% }"
    continue
  fi
  [[ -n $baseline ]] || baseline=$m
  printf '%s: median %.2f s over %d starts (%s), ratio to the first %.2f\n' \
    "$exe" "$m" "$rounds" "${times[$exe]% }" "$(awk -v a="$m" -v b="$baseline" 'BEGIN { print a / b }')"
done
