#!/usr/bin/env bash
# The real window under Xvfb outlives WebKit's web process, which runs the page and may crash or
# be ended by an out-of-memory killer: `kill -9` of the WebKitWebProcess below Vantorel.
#
# - Killed while the start-up scan's answer waits (every Git run waits on a hold file, a `git`
#   first on PATH): the window loads its page again, and once Git answers the table shows the
#   folders and the next command answers (a project page opens).
# - Killed again each time a new one starts, a crash loop: the window stops reloading and shows
#   why, with a "Reload" button; the button loads the page, the table shows and the keyboard
#   reaches the page as at start (Ctrl+K opens the command palette). Three loops: a click on the
#   button (a project page opens after it); Return, with the keyboard focus on the button as the
#   notice shows; Tab, which leaves the focus on the button, and Space.
# - A session's end, SIGTERM to Vantorel and its WebKit processes, which take theirs first, while
#   Vantorel (busy, as on a loaded machine) takes its own only once it has seen their end. That end
#   is part of the quit: the page is not loaded again, and no WebKit process outlives Vantorel,
#   which runs below reaper.py to show what of its tree is left when it ends.
#
#   window_web_process.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_web_process.sh <path to the vantorel executable>}
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_web_process
[[ -x $exe ]] || failed "$exe is not an executable"
require_tools Xvfb openbox xdotool xprop xdpyinfo dbus-daemon pgrep ps

data="$work/data"
projects="$work/projects"
hold="$work/hold"
mkdir -p "$projects"
notice="The page stopped 3 times within 30 seconds (its web process crashed), so Vantorel no longer reloads it by itself."

make_template_repository
for i in 1 2 3 4 5; do cp -a "$template" "$projects/p$i"; done

hold_git_runs "$hold"
local_workspace "$data" "$projects"

start_display
start_accessibility_bus

: >"$hold"
start_vantorel "$exe" "$data"

# The web processes below Vantorel (the sandbox may put processes of its own between).
web_processes() {
  local pid
  for pid in $(process_tree "$app"); do
    [[ $(ps -o args= -p "$pid" 2>/dev/null) == *WebKitWebProcess* ]] && echo "$pid"
  done
  return 0
}
# A web process below Vantorel that is none of those killed so far; sets fresh_web.
killed=" "
fresh_web=""
has_fresh_web() {
  local pid
  for pid in $(web_processes); do
    [[ $killed == *" $pid "* ]] && continue
    fresh_web=$pid
    return 0
  done
  return 1
}
# kill_web WHAT: kill -9 of the fresh web process, and it is gone.
kill_web() {
  kill -KILL "$fresh_web"
  killed+="$fresh_web "
  wait_for "$1: web process $fresh_web gone" bash -c "! kill -0 $fresh_web"
}

# project_page_opens WHAT: a command of the page that reaches the core answers.
project_page_opens() {
  click_element "push button" "Open project workspace for p3"
  wait_within 180 "$1: the project page of p3" shows_alive "page tab" "README"
}

# --- a crash while the start-up scan's answer waits ---------------------------------------------
wait_for "the start-up scan's Git run held" test -e "$work/git-started"
wait_for "a web process below Vantorel" has_fresh_web
kill_web "the first kill"
wait_within 180 "a new web process after the kill" has_fresh_web
running "$app" || failed "Vantorel ended after its web process was killed"
rm -f "$hold"
wait_within 300 "the table's rows in the page loaded again" shows_alive "push button" "Open project workspace for p1"
echo "ok - the web process killed while a call waited: the page loaded again and shows the table"
project_page_opens "after the kill"
echo "ok - the page loaded again answers the next command: the project page opened"

# --- a crash loop, three times: Reload by a click, by Return, by Tab and Space --------------------
# Each new web process is killed as soon as it shows, until the window stops reloading; a slow
# start may spread the kills beyond the loop's bound, so a few more are allowed.
notice_shows() { shows_alive label "$notice" && shows_alive "push button" "Reload"; }
web_or_notice() { has_fresh_web || notice_shows; }
# crash_loop ROUND: the crash loop until the notice shows.
crash_loop() {
  local kills=0
  while ((kills < 12)); do
    wait_within 180 "$1: a web process to kill or the notice, after $kills kills in the loop" web_or_notice
    has_fresh_web || break
    kill_web "$1: kill $((kills + 1)) of the loop"
    kills=$((kills + 1))
  done
  wait_within 180 "$1: the notice of the crash loop after $kills kills" notice_shows
  running "$app" || failed "Vantorel ended in the crash loop"
  echo "ok - $1: after $kills quick kills the window stopped reloading and says why"
}
# reload_reaches_page ROUND: the page loaded by Reload shows the table, the notice is gone, and
# the keyboard reaches the page as at start.
palette_closed() { ! shows "combo box" "Search projects"; }
reload_reaches_page() {
  wait_within 300 "$1: the table's rows after Reload" shows_alive "push button" "Open project workspace for p1"
  shows label "$notice" && failed "$1: the notice still shows after Reload"
  # Before any click into the page, which would give it the focus by itself.
  xdotool key --clearmodifiers ctrl+k
  wait_within 60 "$1: the command palette opened by Ctrl+K after Reload" shows_alive "combo box" "Search projects"
  xdotool key Escape
  wait_within 60 "$1: the command palette closed by Escape" palette_closed
  echo "ok - $1: Reload loaded the page, the table shows and the keyboard reaches it (Ctrl+K, Escape)"
}
# The keys of a keyboard-only user go where the focus is, with no click first: it must be on the
# notice's button, not in the view that lost its page.
reload_focused() { shows_alive "push button" "Reload" focused; }

crash_loop "by click"
# A click, as a user's: it gives the button the focus.
click_element "push button" "Reload"
reload_reaches_page "by click"
project_page_opens "after Reload by click"
echo "ok - by click: the page loaded by Reload answers the next command: the project page opened"

crash_loop "by Return"
wait_for "by Return: the keyboard focus on Reload when the notice shows" reload_focused
xdotool key Return
reload_reaches_page "by Return"

crash_loop "by Tab and Space"
wait_for "by Tab and Space: the keyboard focus on Reload when the notice shows" reload_focused
# Tab leaves the focus on the notice's only button: the view without a page takes none.
xdotool key Tab
reload_focused || failed "by Tab and Space: Tab moved the keyboard focus away from Reload"
xdotool key space
reload_reaches_page "by Tab and Space"
stop_pid "$app"

# --- a session's end ------------------------------------------------------------------------------
# "STATE START COMM" of the process from /proc/PID/stat (START: its start time, which tells it from
# a later process that took over its id); nothing when it is gone.
process_stat() { sed -E 's/^[0-9]+ \((.*)\) (\S+) (\S+ ){18}(\S+) .*/\2 \4 \1/' "/proc/$1/stat" 2>/dev/null || true; }

left="$work/left-at-end"
start_vantorel "$exe" "$data" /usr/bin/python3 "$here/reaper.py" "$left"
reaper=$app
below_reaper() { app=$(pgrep -P "$reaper") && [[ -n $app ]]; }
wait_for "Vantorel started below reaper.py" below_reaper
table_shows() {
  running "$reaper" || failed "Vantorel ended before its table showed"
  shows "push button" "Open project workspace for p1"
}
wait_within 300 "the table's rows before the session's end" table_shows
# The WebKit processes that the session ends, as "PID:START".
ended_by_session=" "
webkit_pids=()
for pid in $(process_tree "$app"); do
  read -r _ start comm < <(process_stat "$pid") || continue
  [[ $comm == WebKit* ]] || continue
  ended_by_session+="$pid:$start "
  webkit_pids+=("$pid")
done
((${#webkit_pids[@]} >= 2)) || failed "no web and network process below Vantorel: ${webkit_pids[*]}"
# The WebKit processes take the session's SIGTERM first, and Vantorel, busy, takes its own only
# once it has seen their end: at once then, as this look starts no process between its tries.
tree=$(process_tree "$app")
kill -TERM "${webkit_pids[@]}"
end_seen() { [[ $(<"$work/app.log") == *"The page stopped ("* ]]; }
deadline=$((SECONDS + 300))
until end_seen; do
  ((SECONDS < deadline)) || failed "no sign of: Vantorel seeing the end of its web process"
done
kill -TERM $tree 2>/dev/null || true
wait_for "Vantorel ended after the session's end" finished "$reaper"
status=0
wait "$reaper" || status=$?
[[ $status -eq 0 ]] || failed "Vantorel ended with status $status after the session's end"
[[ -f $left ]] || failed "reaper.py reported nothing"
while read -r pid state start comm; do
  [[ $comm == WebKit* ]] || continue
  [[ $ended_by_session == *" $pid:$start "* ]] ||
    failed "the WebKit process $pid ($comm, $state) started during the quit and outlived Vantorel"
  [[ $state == Z ]] || failed "the WebKit process $pid ($comm, $state) outlived Vantorel"
done <"$left"
echo "ok - the session's end loaded no page again and left no WebKit process running after Vantorel"
echo "window_web_process: 10 passed, 0 failed"
