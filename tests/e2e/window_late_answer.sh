#!/usr/bin/env bash
# The real window under Xvfb answers a call of the page that comes back late, as on a slow disk, a
# network home folder or a cold cache: every Git run of the workspace waits while a hold file
# exists (a `git` first on PATH), so the start-up scan answers after 30 s; later, with the table
# shown, project folders moved into the workspace are scanned while Git is held again, so that
# scan answers after 30 s too. Each time the window lives, shows the rows, and then answers the
# next command: the project page of the new folder opens.
#
# WebKit lets go of the JavaScript context it reads answers in once it has been idle for some
# seconds and makes a new one at the next use; an answer made in the old one crashed the window.
#
#   window_late_answer.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_late_answer.sh <path to the vantorel executable>}
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_late_answer
[[ -x $exe ]] || failed "$exe is not an executable"
require_tools Xvfb openbox xdotool xprop xdpyinfo dbus-daemon pgrep

hold_seconds=30
data="$work/data"
projects="$work/projects"
hold="$work/hold"
mkdir -p "$data/com.tessary.vantorel" "$projects" "$work/bin" "$work/staging"

# Many folders, so that the late answers are large, as a real workspace's are: the fault showed
# once WebKit had much of an answer to read in the wrong context.
make_template_repository
for i in $(seq -w 1 120); do cp -a "$template" "$projects/p$i"; done

hold_git_runs "$hold"
local_workspace "$data" "$projects"

start_display
start_accessibility_bus

# hold_git_for_a_while WHAT: the held Git run has started; Git stays held for the hold's time.
hold_git_for_a_while() {
  wait_for "$1: a Git run held" test -e "$work/git-started"
  sleep "$hold_seconds"
  running "$app" || failed "$1: Vantorel ended while Git was held"
  rm -f "$hold"
}

: >"$hold"
start_vantorel "$exe" "$data"

# row_shows NAME: the row of NAME is on screen, the table filtered to it as a user would type it.
# The typing is tried again now and then: a click that landed while the table was still being
# laid out may have left the filter without the focus.
filter_tries=0
row_shows() {
  shows_alive "push button" "Open project workspace for $1" && return 0
  if ((filter_tries++ % 10 == 0)) && shows entry "Filter projects…"; then
    click_element entry "Filter projects…"
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
  fi
  return 1
}

hold_git_for_a_while "the start-up scan"
wait_within 300 "the start-up scan's rows after ${hold_seconds} s" row_shows p001
echo "ok - the start-up scan answered after ${hold_seconds} s and the table shows its rows"

# Folders moved into the root while Git is held: the page scans them, and that answer waits.
rm -f "$work/git-started"
: >"$hold"
for i in $(seq -w 1 100); do cp -a "$template" "$work/staging/moved$i"; done
mv "$work/staging/"moved* "$projects/"
hold_git_for_a_while "the scan of the moved folders"
filter_tries=0
wait_within 300 "the moved folders' rows after ${hold_seconds} s" row_shows moved001
echo "ok - the scan of the moved folders answered after ${hold_seconds} s and the table shows them"

click_element "push button" "Open project workspace for moved001"
wait_within 180 "the project page of moved001" shows_alive "page tab" "README"
running "$app" || failed "Vantorel ended after the late answers"
echo "ok - the window lives and answered the next command: the project page opened"
stop_pid "$app"
