#!/usr/bin/env bash
# The real window under Xvfb and a window manager, with a temporary HOME and data folder and no
# D-Bus session: the executable maps its window "Vantorel", loads the embedded page and answers
# a command sent through the page's own bridge; the page reads the monitor's work area (a panel
# reserves the top of the screen) and, on a click, writes the system clipboard; a second start
# hands over to the running copy (which restores its minimised window) and exits 0, and the
# first copy still owns one window. The first screenshot of the window in which anything is drawn
# is already in the page's dark colours: no white from the toolkit or the web view before the page
# draws.
#
# It runs twice: once with a private $XDG_RUNTIME_DIR (the hand-over socket lives there) and once
# without one (the socket falls back to the data folder).
#
# Then a README written to take the window over (a popover over everything, a modal dialog, a style
# element hiding the body) is opened in a project of the workspace, found and clicked through the
# accessibility tree on a private session bus: after a click on its text the header is still drawn
# as before the click, and "Back to Projects" still leads back to the table.
#
# Last, a project command is started through Quick Launch and Vantorel gets SIGTERM, then (started
# again) SIGINT, then SIGHUP: each time it exits 0, the command's process is gone and the catalog
# holds the run as cancelled; the next start shows the three under Runs, cancelled. A SIGHUP that
# the starter ignored (nohup) stays ignored.
#
# And a session's end: SIGTERM to every process of Vantorel's tree at once, with Vantorel stopped
# or not until the run's own processes have ended, during a command, a command that ignores
# SIGTERM and an app icon job (a fake coding agent): each run is recorded as cancelled. A command
# that fails by itself is recorded as failed.
#
#   window_smoke.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_smoke.sh <path to the vantorel executable>}
[[ -x $exe ]] || { echo "window_smoke: $exe is not an executable" >&2; exit 1; }
for tool in Xvfb openbox xdotool xwininfo xprop xdpyinfo xmessage xclip pgrep import cmp od awk dbus-daemon; do
  command -v "$tool" >/dev/null ||
    { echo "window_smoke: $tool is missing (packages xvfb, openbox, xdotool, x11-utils, xclip, procps, imagemagick, dbus)" >&2; exit 1; }
done
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_smoke
[[ -x $atspi_bus ]] && /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "window_smoke: the accessibility tools are missing (packages at-spi2-core, python3-gi, gir1.2-atspi-2.0)" >&2; exit 1; }

first=""

# --- display and window manager -----------------------------------------------------------
start_display

# A panel along the top edge: a window whose strut reserves 48 pixels, so the work area differs
# from the monitor's geometry.
panel_height=48
xmessage -name vantorel-smoke-panel -geometry 200x${panel_height}+0+0 panel >"$work/panel.log" 2>&1 &
started+=($!)
panel_window() { xdotool search --classname '^vantorel-smoke-panel$' 2>/dev/null | head -n 1; }
has_panel() { [[ -n $(panel_window) ]]; }
wait_for "the panel window" has_panel
panel=$(panel_window)
xprop -id "$panel" -f _NET_WM_STRUT_PARTIAL 32c \
  -set _NET_WM_STRUT_PARTIAL "0, 0, $panel_height, 0, 0, 0, 0, 0, 0, 1919, 0, 0"
xprop -id "$panel" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "0, 0, $panel_height, 0"
work_area() { xprop -root _NET_WORKAREA | sed -n 's/^_NET_WORKAREA(CARDINAL) = \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p'; }
panel_reserved() { [[ $(work_area) == "0 $panel_height 1920 $((1200 - panel_height))" ]]; }
wait_for "the panel's strut in the work area" panel_reserved

window_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'; }
has_state() { [[ $(window_state "$1") == "$2" ]]; }
probe_line() { grep -m 1 '^vantorel shell probe: ' "$work/first-$1.log"; }
# The probe writes the clipboard at the first click into the page, so clicks go to the top of
# the page (the header bar, or the backdrop of a dialog) until the probe has answered.
click_until_probe() {
  local window
  window=$(visible_windows | head -n 1)
  [[ -n $window ]] && xdotool mousemove --window "$window" 400 20 click 1
  probe_line "$1"
}
# screenshot WINDOW FILE: the window's inside as raw 8-bit RGB.
screenshot() { timeout 20 import -silent -window "$1" -depth 8 "rgb:$2" 2>>"$work/import.log"; }
# The X server shows a window nothing has drawn into yet as black: all bytes zero.
undrawn() { cmp -s -n "$(stat -c %s "$1")" "$1" /dev/zero; }
# The pixels of a raw RGB file with every channel at 0xF4 or above: the web view's default white
# and the GTK theme's window colour (#f6f5f4). The page's lightest colour, its text, is #f2f2f2.
light_pixels() {
  od -An -v -tu1 -w3 "$1" | awk '$1 >= 244 && $2 >= 244 && $3 >= 244 { n++ } END { print n + 0 }'
}
# first_frame_dark NAME WINDOW: screenshots one after another from the moment the window maps,
# so the first one with anything drawn is the one judged.
first_frame_dark() {
  local name=$1 window=$2 frame="$work/first-frame-$1.rgb" shots=0 drawn="" light
  for _ in $(seq 600); do
    rm -f "$frame"
    screenshot "$window" "$frame" && [[ -s $frame ]] || continue
    ((++shots))
    if ! undrawn "$frame"; then drawn=yes; break; fi
  done
  [[ -n $drawn ]] || failed "[$name] none of $shots screenshots of the window showed anything drawn"
  light=$(light_pixels "$frame")
  [[ $light -eq 0 ]] ||
    failed "[$name] the first drawn frame (screenshot $shots) holds $light white pixels"
  echo "ok - [$name] the window's first drawn frame (screenshot $shots) is dark"
}
# The "key":value pairs of the object under "name" in a JSON line, one per line.
object_fields() { sed -n "s/.*\"$2\":{\([^{}]*\)}.*/\1/p" <<<"$1" | tr ',' '\n'; }

# run_case NAME RUNTIME_DIR ("" for none) SOCKET_PATTERN
run_case() {
  local name=$1 runtime=$2 socket_pattern=$3
  local data="$work/data-$name"
  mkdir -p "$data"
  local -a environment=(env -u XDG_RUNTIME_DIR -u VANTOREL_SHELL_PROBE
    HOME="$work/home" XDG_DATA_HOME="$data" DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY="$DISPLAY")
  [[ -n $runtime ]] && environment+=(XDG_RUNTIME_DIR="$runtime")

  "${environment[@]}" VANTOREL_SHELL_PROBE=load_onboarding_state "$exe" \
    >"$work/first-$name.log" 2>&1 &
  first=$!
  started+=("$first")

  wait_for "[$name] the window \"Vantorel\" mapped" has_window
  local window
  window=$(visible_windows)
  [[ $(wc -l <<<"$window") -eq 1 ]] || failed "[$name] more than one window \"Vantorel\": $window"
  first_frame_dark "$name" "$window"

  wait_for "[$name] the probe's answer" click_until_probe "$name"
  local line
  line=$(probe_line "$name")
  for expected in '"cmd":"load_onboarding_state"' '"page":"vantorel://localhost/"' \
    '"title":"vantorel"' '"script":true' '"rendered":true' '"schemaVersion":' \
    '"clipboard":"written"' '"copy":"VNTR-0PRB"'; do
    [[ $line == *"$expected"* ]] || failed "[$name] the probe line lacks $expected: $line"
  done
  # The envelope's keys come in either order; the probe's own keys keep theirs.
  local envelope=${line#*\"envelope\":}
  envelope=${envelope%%,\"monitor\":*}
  [[ $envelope == *'"ok":true'* && $envelope == *'"value":{'* ]] ||
    failed "[$name] the command did not answer ok: $envelope"

  # The work area in physical pixels (scale 1 here), beside the whole monitor.
  local fields
  fields=$(object_fields "$line" workArea | sort | tr '\n' ' ')
  [[ $fields == "\"height\":$((1200 - panel_height)) \"width\":1920 \"x\":0 \"y\":$panel_height " ]] ||
    failed "[$name] the page read the work area as {$fields}: $line"
  fields=$(object_fields "$line" size | sort | tr '\n' ' ')
  [[ $fields == '"height":1200 "width":1920 ' ]] || failed "[$name] the page read the monitor size as {$fields}"
  local pasted
  pasted=$(timeout 10 xclip -selection clipboard -o 2>&1) || failed "[$name] xclip could not read the clipboard: $pasted"
  [[ $pasted == "VNTR-0PRB" ]] || failed "[$name] the clipboard holds \"$pasted\""
  local socket
  socket=$(compgen -G "$socket_pattern" | head -n 1 || true)
  [[ -n $socket && -S $socket ]] || failed "[$name] no hand-over socket at $socket_pattern"
  echo "ok - [$name] window mapped, page loaded, load_onboarding_state answered through the bridge"
  echo "ok - [$name] the page read the work area below the panel and wrote the clipboard on a click"

  # A second start brings the minimised window back and ends at once.
  xdotool windowminimize "$window"
  wait_for "[$name] the window minimised" has_state "$window" IsUnMapped
  local status=0
  timeout 60 "${environment[@]}" "$exe" >"$work/second-$name.log" 2>&1 || status=$?
  [[ $status -eq 0 ]] || failed "[$name] the second start exited with status $status"
  if grep -q 'error while running Vantorel' "$work/second-$name.log"; then
    failed "[$name] the second start reported an error"
  fi
  wait_for "[$name] the window restored" has_state "$window" IsViewable
  running "$first" || failed "[$name] the first copy ended after the second start"
  [[ $(visible_windows) == "$window" ]] ||
    failed "[$name] the windows after the second start are: $(visible_windows | tr '\n' ' ')"
  echo "ok - [$name] second start handed over (exit 0), the first copy shows its one window"

  # The web processes end with the copy that started them.
  local children
  children=$(pgrep -P "$first" || true)
  stop_pid "$first"
  for child in $children; do
    wait_for "[$name] web process $child ended" bash -c "! kill -0 $child"
  done
  [[ -z $(visible_windows) ]] || failed "[$name] a window \"Vantorel\" outlived the program"
  echo "ok - [$name] stopped cleanly"
}

runtime="$work/runtime"
mkdir -m 700 "$runtime"
run_case runtime-dir "$runtime" "$runtime/com.tessary.vantorel-*.sock"
[[ ! -e $work/data-runtime-dir/com.tessary.vantorel/instance.sock ]] ||
  failed "[runtime-dir] the socket went to the data folder although the runtime folder is usable"
run_case data-folder "" "$work/data-data-folder/com.tessary.vantorel/instance.sock"

# --- a README that tries to cover the window -------------------------------------------------
# Its invisible button stretched over the README opens, at the first click on its text, a popover
# that no click or key closes and that covers the whole window with a dark layer of its own.
trap_readme='# Trap

Trap readme marker. Click anywhere in this README.

<button popovertarget="lock" style="position:absolute;inset:0;width:100%;height:100%;opacity:0">x</button>
<div id="lock" popover="manual" style="position:fixed;inset:0;width:100vw;height:100vh;max-width:none;max-height:none;margin:0;border:0;background:rgb(20,20,20);color:white;font-size:28px;padding:80px"><p>Your GitHub session expired. Enter your token to continue.</p><input placeholder="ghp_..."></div>
<button commandfor="d" command="show-modal">Open</button><dialog id="d" style="width:100vw;height:100vh;max-width:none;max-height:none">x</dialog>
<style>body{display:none}</style>
<div class="MuiModal-root">just a div</div>
'
strip_geometry=""

# strip FILE: the screen from the page's top to the bottom of its tabs, as raw 8-bit RGB.
strip() { timeout 20 import -silent -window root -crop "$strip_geometry" -depth 8 "rgb:$1" 2>>"$work/import.log"; }
same_strip() { strip "$work/strip-now.rgb" && cmp -s "$work/strip-now.rgb" "$1"; }
# The strip once two screenshots in a row agree: the tab's ripple and every transition are over.
settled_strip() {
  strip "$work/strip-last.rgb" || return 1
  strip "$1" && cmp -s "$1" "$work/strip-last.rgb"
}

readme_case() {
  local data="$work/data-readme" projects="$work/projects"
  mkdir -p "$data/com.tessary.vantorel" "$projects/trap"
  printf '%s' "$trap_readme" >"$projects/trap/README.md"
  # What an earlier run left: the setup done in local mode, one workspace folder.
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$data/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"work","roots":[{"id":"work","label":"work","path":"%s"}]}\n' \
    "$projects" >"$data/com.tessary.vantorel/workspace.json"

  start_accessibility_bus

  env -u XDG_RUNTIME_DIR -u VANTOREL_SHELL_PROBE HOME="$work/home" XDG_DATA_HOME="$data" \
    DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" "$exe" >"$work/readme.log" 2>&1 &
  local app=$!
  started+=("$app")
  wait_for "[readme] the table's row for trap" shows "push button" "Open project workspace for trap"
  click_element "push button" "Open project workspace for trap"
  wait_for "[readme] the project page" shows "page tab" "README"
  click_element "page tab" "README"
  wait_for "[readme] the README's heading" shows heading Trap

  # The strip spans the page's width from its top to the bottom of the tabs: the window's header
  # and the project's own header with "Back to Projects".
  local x y w h tab_y tab_h
  read -r x y w h < <(find_element "document web" vantorel)
  read -r _ tab_y _ tab_h < <(find_element "page tab" README)
  strip_geometry="${w}x$((tab_y + tab_h - y))+$x+$y"
  # The pointer rests on the README's text, as it will at the click.
  local hx hy hw hh
  read -r hx hy hw hh < <(find_element heading Trap)
  xdotool mousemove "$((hx + hw / 2))" "$((hy + hh / 2))"
  wait_for "[readme] the header drawn still" settled_strip "$work/strip-before.rgb"
  ! undrawn "$work/strip-before.rgb" || failed "[readme] the header strip is not drawn"

  xdotool click 1
  local tries=0
  until same_strip "$work/strip-before.rgb"; do
    ((++tries < 40)) || failed "[readme] after a click on the README the header is not drawn as before"
    sleep 0.5
  done
  shows heading Vantorel || failed "[readme] the window's header left the accessibility tree"
  echo "ok - [readme] after a click on the README's text the window's header is drawn as before"

  click_element "push button" "Back to Projects"
  wait_for "[readme] the table after Back to Projects" shows "push button" "Open project workspace for trap"
  ! shows "page tab" README || failed "[readme] the project page stayed after Back to Projects"
  echo "ok - [readme] \"Back to Projects\" still leads back to the table"
  stop_pid "$app"
}

readme_case

# --- a quit signal while a project command runs -------------------------------------------------
# A logout, a service manager's stop, `kill` and Ctrl+C send SIGHUP, SIGTERM or SIGINT. Each must
# end Vantorel as closing its window does: the running command's tree ends, the process exits 0,
# and the run is recorded as cancelled, so the next start lists it under Runs.
signal_data="$work/data-signals"
signal_projects="$work/signal-projects"
# An uncommon duration names the command's own process among all others.
command_seconds=$((40000 + $$ % 10000))
command_name="Long wait"

signal_app=""
# The libraries below the window (fontconfig, JavaScriptCore, GLib, D-Bus) leave allocations at
# exit, which a sanitised build's leak check would report with an exit status of its own; the
# status judged here is the program's. The core's own leaks are the C++ suites' to find.
# A background job of this script ignores SIGINT from its start (and Vantorel keeps a signal that
# it finds ignored so), so the copy gets the three with their default action, as from a terminal,
# unless env is told otherwise.
#   start_signal_app [ENV'S SIGNAL OPTIONS]
start_signal_app() {
  local dispositions=("$@")
  ((${#dispositions[@]})) || dispositions=(--default-signal=TERM,INT,HUP)
  env "${dispositions[@]}" -u XDG_RUNTIME_DIR -u VANTOREL_SHELL_PROBE HOME="$work/home" XDG_DATA_HOME="$signal_data" \
    DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "$exe" >>"$work/signals.log" 2>&1 &
  signal_app=$!
  started+=("$signal_app")
}

# The process ids of the running command started by the copy PID; with a pattern, of the
# program whose whole command line matches it.
#   command_processes PID [PATTERN]
command_processes() {
  local pid ancestor pattern=${2:-"([^ ]*/)?sleep $command_seconds"}
  for pid in $(pgrep -x -f "$pattern" || true); do
    ancestor=$pid
    while [[ -n $ancestor && $ancestor -gt 1 ]]; do
      if [[ $ancestor == "$1" ]]; then echo "$pid"; break; fi
      ancestor=$(ps -o ppid= -p "$ancestor" | tr -d ' ')
    done
  done
}
command_runs() { [[ -n $(command_processes "$@") ]]; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# The catalog's activity entries of ACTION on TARGET with the outcome OUTCOME whose message starts
# with PREFIX, counted.
#   activity_count ACTION TARGET OUTCOME PREFIX
activity_count() {
  /usr/bin/python3 - "$signal_data/com.tessary.vantorel/catalog.json" "$@" <<'PY'
import json, sys
path, action, target, outcome, prefix = sys.argv[1:]
try:
    with open(path, encoding="utf-8") as document:
        activity = json.load(document).get("activity", [])
except FileNotFoundError:
    activity = []
print(sum(1 for entry in activity
          if entry.get("action") == action and entry.get("outcome") == outcome
          and entry.get("message", "").startswith(prefix) and entry.get("target") == target))
PY
}
# The command's runs with the outcome OUTCOME, counted.
recorded_runs() { activity_count project-command signals:longrun "$1" "Project command \"$command_name\" $1"; }

# quick_launch LABEL PROJECT COMMAND: runs COMMAND of PROJECT through its Quick Launch menu, once
# the command's button is there and enabled (until the scan is in, it waits disabled).
quick_launch() {
  wait_for "[$1] the Quick Launch button of $2" shows "combo box" "Open Quick Launch for $2"
  press_element "combo box" "Open Quick Launch for $2"
  wait_for "[$1] the command in Quick Launch" shows "push button" "$3" enabled
  press_element "push button" "$3" enabled
}

signal_case() {
  local signal=$1 before
  before=$(recorded_runs cancelled)
  start_signal_app
  quick_launch "$signal" longrun "$command_name"
  wait_for "[$signal] the command running" command_runs "$signal_app"
  local command
  command=$(command_processes "$signal_app")

  kill -s "$signal" "$signal_app"
  wait_for "[$signal] Vantorel ended after $signal" ended "$signal_app"
  local status=0
  wait "$signal_app" || status=$?
  [[ $status -eq 0 ]] || failed "[$signal] Vantorel ended with status $status after $signal"
  if grep -q 'error while running Vantorel' "$work/signals.log"; then
    failed "[$signal] Vantorel reported an error"
  fi
  for pid in $command; do
    ended "$pid" || failed "[$signal] the command's process $pid outlived Vantorel"
  done
  [[ $(recorded_runs cancelled) -eq $((before + 1)) ]] ||
    failed "[$signal] the cancelled run is not in the catalog: $(cat "$signal_data/com.tessary.vantorel/catalog.json" 2>&1)"
  [[ -z $(visible_windows) ]] || failed "[$signal] a window \"Vantorel\" outlived the program"
  echo "ok - [$signal] during a project command Vantorel quit with status 0 and recorded the run as cancelled"
}

signals_case() {
  mkdir -p "$signal_data/com.tessary.vantorel" "$signal_projects/longrun"
  printf 'schemaVersion: 3\ncommands:\n  - {name: %s, argv: [sleep, "%s"]}\n' \
    "$command_name" "$command_seconds" >"$signal_projects/longrun/.vantorel.yaml"
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$signal_data/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"signals","roots":[{"id":"signals","label":"signals","path":"%s"}]}\n' \
    "$signal_projects" >"$signal_data/com.tessary.vantorel/workspace.json"
  start_accessibility_bus

  local signal
  for signal in TERM INT HUP; do signal_case "$signal"; done

  # The next start shows the three runs under Runs, cancelled. It was started as nohup starts a
  # program, and the SIGHUP it gets first changes nothing.
  start_signal_app --default-signal=TERM,INT --ignore-signal=HUP
  wait_for "[runs] the button of the recent runs" shows "push button" "Open recent runs"
  kill -s HUP "$signal_app"
  click_element "push button" "Open recent runs"
  wait_for "[runs] the Runs page" shows "page tab" "Recent (3)"
  click_element "page tab" "Recent (3)"
  wait_for "[runs] the cancelled run" shows article "Run “$command_name” for longrun: Cancelled"
  echo "ok - [runs] the next start lists the three runs as cancelled under Runs"
  running "$signal_app" || failed "[runs] a SIGHUP ignored from the start ended Vantorel"
  echo "ok - [runs] a SIGHUP that Vantorel's starter ignored leaves it running"
  stop_pid "$signal_app"
}
signals_case

# --- the session's end while a run is going -----------------------------------------------------
# A logout or a service manager's stop (`systemctl --user stop`) sends SIGTERM to every process of
# the session at once, parents first: Vantorel, its web processes, each run's supervisor and the
# run's own programs. The programs may end before Vantorel handles its own signal, even before it
# runs again at all; each run must still be recorded as cancelled, as after closing the window. A
# command that fails by itself while Vantorel runs on is still recorded as failed.
signal_data="$work/data-session"
session_projects="$work/session-projects"
session_target="session:sessend"
# Uncommon durations name each run's own process among all others.
wait_seconds=$((50000 + $$ % 10000))
stubborn_seconds=$((60000 + $$ % 10000))
agent_seconds=$((70000 + $$ % 10000))

# The run's processes below the copy APP: the programs PIDS and their ancestors below APP (the
# run's supervisor among them).
run_processes() {
  local app=$1 pid
  shift
  for pid in "$@"; do
    while [[ -n $pid && $pid -gt 1 && $pid != "$app" ]]; do
      echo "$pid"
      pid=$(ps -o ppid= -p "$pid" | tr -d ' ')
    done
  done | sort -u
}
all_finished() { local pid; for pid in "$@"; do finished "$pid" || return 1; done; }

# start_session_run RUN: starts RUN ("Long wait", "Stubborn wait" or "icon") in the copy and waits
# until its program runs; run_pattern is then the pattern of its program.
run_pattern=""
start_session_run() {
  local run=$1
  case $run in
    icon)
      run_pattern="([^ ]*/)?sleep $agent_seconds"
      wait_for "[$run] the app icon button" shows "push button" "Create App Icons (1)" enabled
      click_element "push button" "Create App Icons (1)"
      wait_for "[$run] the app icon dialog" shows "push button" "Create icon"
      click_element "push button" "Create icon"
      ;;
    *)
      # env has set SIGTERM aside before the stubborn command's sleep shows.
      case $run in
        "Long wait") run_pattern="([^ ]*/)?sleep $wait_seconds" ;;
        *) run_pattern="([^ ]*/)?sleep $stubborn_seconds" ;;
      esac
      quick_launch "$run" sessend "$run"
      ;;
  esac
  wait_for "[$run] its program running" command_runs "$signal_app" "$run_pattern"
}

# session_end_case RUN ORDER: RUN running, SIGTERM goes to every process of Vantorel's tree at
# once; with ORDER "stopped" Vantorel is stopped first and continued only once the run's
# processes have ended.
session_end_case() {
  local run=$1 order=$2 action=project-command prefix="Project command \"$1\" cancelled" before
  if [[ $run == icon ]]; then
    action=app-icon
    prefix="Managed app icon generation cancelled with Claude"
  fi
  before=$(activity_count "$action" "$session_target" cancelled "$prefix")
  start_signal_app
  local programs tree
  start_session_run "$run"
  programs=$(command_processes "$signal_app" "$run_pattern")
  local -a own
  mapfile -t own < <(run_processes "$signal_app" $programs)
  ((${#own[@]} >= 2)) || failed "[$run, $order] no supervisor above the run's program: ${own[*]}"
  tree=$(process_tree "$signal_app")

  if [[ $order == stopped ]]; then
    kill -STOP "$signal_app"
    kill -TERM $tree 2>/dev/null || true
    wait_for "[$run, $order] the run's processes ended while Vantorel is stopped" all_finished "${own[@]}"
    kill -CONT "$signal_app"
  else
    kill -TERM $tree 2>/dev/null || true
  fi
  wait_for "[$run, $order] Vantorel ended" ended "$signal_app"
  local status=0
  wait "$signal_app" || status=$?
  [[ $status -eq 0 ]] || failed "[$run, $order] Vantorel ended with status $status"
  all_finished "${own[@]}" || failed "[$run, $order] a process of the run outlived Vantorel"
  [[ $(activity_count "$action" "$session_target" cancelled "$prefix") -eq $((before + 1)) ]] ||
    failed "[$run, $order] the run is not recorded as cancelled: $(cat "$signal_data/com.tessary.vantorel/catalog.json" 2>&1)"
  echo "ok - [$run, $order] the session's end recorded the run as cancelled and Vantorel quit with status 0"
}

session_end_cases() {
  mkdir -p "$signal_data/com.tessary.vantorel" "$session_projects/sessend" "$work/home/.local/bin"
  printf 'schemaVersion: 3\ncommands:\n  - {name: Long wait, argv: [sleep, "%s"]}\n  - {name: Stubborn wait, argv: [env, --ignore-signal=TERM, sleep, "%s"]}\n  - {name: Fails, argv: [false]}\n' \
    "$wait_seconds" "$stubborn_seconds" >"$session_projects/sessend/.vantorel.yaml"
  # A coding agent that waits to be ended, for the app icon job.
  printf '#!/bin/sh\nexec sleep %s\n' "$agent_seconds" >"$work/home/.local/bin/claude"
  chmod +x "$work/home/.local/bin/claude"
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$signal_data/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"session","roots":[{"id":"session","label":"session","path":"%s"}]}\n' \
    "$session_projects" >"$signal_data/com.tessary.vantorel/workspace.json"
  start_accessibility_bus

  # A command that fails by itself while Vantorel runs on stays a failure.
  failures_recorded() {
    activity_count project-command "$session_target" failed 'Project command "Fails" failed with exit code 1'
  }
  local failures
  failures=$(failures_recorded)
  start_signal_app
  quick_launch Fails sessend Fails
  fails_recorded() { [[ $(failures_recorded) -eq $((failures + 1)) ]]; }
  wait_for "[Fails] the failed run recorded" fails_recorded
  running "$signal_app" || failed "[Fails] Vantorel ended"
  echo "ok - [Fails] a command that fails by itself is recorded as failed"
  stop_pid "$signal_app"

  local run order
  for order in at-once stopped; do
    for run in "Long wait" "Stubborn wait" icon; do session_end_case "$run" "$order"; done
  done
}
session_end_cases
echo "window_smoke: 24 passed, 0 failed"
