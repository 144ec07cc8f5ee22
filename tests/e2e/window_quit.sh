#!/usr/bin/env bash
# The real window under Xvfb and a window manager, with a temporary HOME and data folder, quits
# while a Git run of a task waits for good: the user's ~/.gitconfig is a FIFO that nobody writes,
# so each `git` that reads the user's settings blocks opening it, as on a hung network home
# folder. The task is the initialisation of a plain folder of the workspace, started through the
# row's Quick Launch ("Git setup", "Initialize Git repository") and confirmed in its dialog.
#
# A quit by SIGTERM, and (with a fresh HOME and data folder) one by Alt+F4 on the window through
# the window manager, each ends the process within 10 s with status 0, and every waiting `git`
# and every process of its process group is gone by then. Then, with ~/.gitconfig a plain empty
# file, the next start with the same HOME and data folder shows its window "Vantorel" and the
# folder's row, and ends with status 0 at SIGTERM.
#
#   window_quit.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_quit.sh <path to the vantorel executable>}
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_quit
[[ -x $exe ]] || failed "$exe is not an executable"
require_tools Xvfb openbox xdotool xprop xdpyinfo dbus-daemon pgrep ps mkfifo

quit_seconds=10
folder=plain
# The menu entry's accessible name holds its explanation too.
initialize_entry="Initialize Git repository Creates .git on branch main; does not commit or push"

start_display
start_accessibility_bus


# "PID START" of each `git` below PID; the start time tells a process from a later one that
# took over its id.
git_below() {
  local pid start
  for pid in $(process_tree "$1"); do
    [[ $pid == "$1" ]] && continue
    [[ $(ps -o comm= -p "$pid" 2>/dev/null) == git ]] || continue
    start=$(ps -o lstart= -p "$pid" 2>/dev/null) || continue
    echo "$pid $start"
  done
}
# A `git` below PID that was there at a first look and is still there, the same process, a
# moment later: one that waits, not one passing by. Sets waiting_git to the "PID START" lines.
waiting_git=""
git_waits() {
  local first still="" line
  first=$(git_below "$1")
  [[ -n $first ]] || return 1
  sleep 1
  while read -r line; do
    [[ -n $line ]] || continue
    [[ $(ps -o lstart= -p "${line%% *}" 2>/dev/null) == "${line#* }" ]] && still+="$line"$'\n'
  done <<<"$first"
  [[ -n $still ]] || return 1
  waiting_git=${still%$'\n'}
}

# The processes left of the git runs: each one recorded still running, and any process of its
# process group. Git runs in a session of its own; a group it shares with this script is not
# looked at (it would hold the test itself).
left_of_git() {
  local line pid group own member
  own=$(ps -o pgid= -p $$ | tr -d ' ')
  while read -r line; do
    [[ -n $line ]] || continue
    pid=${line%% *}
    [[ $(ps -o lstart= -p "$pid" 2>/dev/null) == "${line#* }" ]] && ! finished "$pid" && echo "$pid"
    group=${git_groups[$pid]:-}
    [[ -n $group && $group != "$own" ]] || continue
    for member in $(pgrep -g "$group" || true); do finished "$member" || echo "$member"; done
  done <<<"$waiting_git"
}
no_git_left() { [[ -z $(left_of_git) ]]; }

# What is left, for a failure's message.
show_left() {
  local -a pids
  mapfile -t pids < <({ [[ -n ${app:-} ]] && ! finished "$app" && process_tree "$app"; left_of_git; } | sort -un)
  ((${#pids[@]})) || return 0
  echo "----- processes left" >&4
  ps -o pid,ppid,pgid,stat,wchan:20,lstart,args -p "$(IFS=,; echo "${pids[*]}")" >&4 || true
}

# start_app NAME: Vantorel with the case's HOME and data folder; app is its process id.
app=""
start_app() {
  local name=$1
  env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u VANTOREL_SHELL_PROBE HOME="$work/home-$name" \
    XDG_DATA_HOME="$work/data-$name" DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$exe" >>"$work/$name.log" 2>&1 &
  app=$!
  started+=("$app")
}

# A clean start shows the window and the folder's row with its Quick Launch.
shows_row() {
  running "$app" || failed "[$1] Vantorel ended before it showed the row of $folder"
  shows "combo box" "Open Quick Launch for $folder"
}

# quit_case NAME WAY
declare -A git_groups=()
quit_case() {
  local name=$1 way=$2 home="$work/home-$1" data="$work/data-$1" projects="$work/projects-$1"
  mkdir -p "$home" "$data/com.tessary.vantorel" "$projects/$folder"
  echo "# $folder" >"$projects/$folder/README.md"
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$data/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"work","roots":[{"id":"work","label":"work","path":"%s"}]}\n' \
    "$projects" >"$data/com.tessary.vantorel/workspace.json"

  start_app "$name"
  wait_for "[$name] the window \"Vantorel\" mapped" has_window
  wait_for "[$name] the row of $folder" shows_row "$name"
  press_element "combo box" "Open Quick Launch for $folder"
  wait_for "[$name] Git setup in Quick Launch" shows "combo box" "Git actions for $folder" enabled
  press_element "combo box" "Git actions for $folder" enabled
  # Until the start-up scan is in, the entry waits disabled; Git is held only from here on, so
  # the scan's own Git runs are never what the quit meets.
  wait_for "[$name] \"Initialize Git repository\" enabled" shows "menu item" "$initialize_entry" enabled
  rm -f "$home/.gitconfig"
  mkfifo "$home/.gitconfig"
  press_element "menu item" "$initialize_entry" enabled
  wait_for "[$name] the dialog's confirmation" shows "push button" "Initialize 1" enabled
  press_element "push button" "Initialize 1" enabled
  wait_for "[$name] a git of the initialisation waiting" git_waits "$app"
  local line
  while read -r line; do
    git_groups[${line%% *}]=$(ps -o pgid= -p "${line%% *}" | tr -d ' ')
    started+=("${line%% *}")  # the cleanup ends what the quit leaves
  done <<<"$waiting_git"
  echo "ok - [$name] the initialisation's git waits (process $(cut -d ' ' -f 1 <<<"$waiting_git" | paste -sd ' '))"

  # The bound holds for the process and for its git runs alike.
  quit_by "$name" "$way"
  until finished "$app" || (($(now_ms) >= quit_deadline)); do sleep 0.2; done
  if ! finished "$app"; then
    show_left
    failed "[$name] Vantorel is still running $quit_seconds s after the quit"
  fi
  until no_git_left || (($(now_ms) >= quit_deadline)); do sleep 0.2; done
  if ! no_git_left; then
    show_left
    failed "[$name] git processes left $quit_seconds s after the quit: $(left_of_git | tr '\n' ' ')"
  fi
  local status=0
  wait "$app" || status=$?
  [[ $status -eq 0 ]] || failed "[$name] Vantorel ended with status $status after the quit"
  local taken=$(($(now_ms) - quit_deadline + quit_seconds * 1000))
  echo "ok - [$name] the quit ended Vantorel (status 0) and its waiting git runs within $quit_seconds s (${taken} ms)"

  # The next start, Git answering again.
  rm -f "$home/.gitconfig"
  : >"$home/.gitconfig"
  start_app "$name"
  wait_for "[$name, next start] the window \"Vantorel\" mapped" has_window
  wait_for "[$name, next start] the row of $folder" shows_row "$name, next start"
  kill -TERM "$app"
  wait_for "[$name, next start] Vantorel ended after SIGTERM" finished "$app"
  status=0
  wait "$app" || status=$?
  [[ $status -eq 0 ]] || failed "[$name, next start] Vantorel ended with status $status after SIGTERM"
  echo "ok - [$name] the next start showed its window and the row, and quit with status 0"
}

quit_case sigterm term
quit_case alt-f4 alt-f4
echo "window_quit: 6 passed, 0 failed"
