# What the window tests share, sourced by each (bash): a temporary folder, the processes started
# (stopped in reverse order at exit), waiting for a state, an X server with a window manager, and a
# private session bus with the accessibility bus on it, on which elements of the window are found.
#
#   source window_lib.sh NAME    NAME prefixes the test's messages
# Sets: work (the temporary folder), here (this folder), DISPLAY, bus (after start_accessibility_bus).

window_test=${1:?usage: source window_lib.sh NAME}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
atspi_bus=/usr/libexec/at-spi-bus-launcher

work=$(mktemp -d)
started=()   # every process the test started, in order
bus=""

stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

# The test's own standard error, so that a failure inside a check whose output is discarded
# still says why.
exec 4>&2

show_logs() {
  local log
  for log in "$work"/*.log; do
    [[ -f $log ]] || continue
    echo "----- ${log##*/}" >&4
    tail -n 40 "$log" >&4
  done
}

failed() {
  echo "$window_test: FAILED: $*" >&4
  show_logs
  exit 1
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      failed "$tool is missing (packages xvfb, openbox, xdotool, x11-utils, procps, dbus)"
  done
  [[ -x $atspi_bus ]] && /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
    failed "the accessibility tools are missing (packages at-spi2-core, python3-gi, gir1.2-atspi-2.0)"
}

# wait_for DESCRIPTION COMMAND...: the command is tried every half second, at most 240 times.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 240); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  failed "no sign of: $what"
}

# wait_within SECONDS DESCRIPTION COMMAND...: the same, until SECONDS have passed: for a state that
# a window which stopped answering would never reach, each try of which may take long.
wait_within() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  while ((SECONDS < deadline)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  failed "no sign of: $what"
}

running() { kill -0 "$1" 2>/dev/null; }
# Gone, or a zombie whose parent has not reaped it yet: it runs no more.
finished() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0; [[ $state == Z* ]]; }
now_ms() { local now=${EPOCHREALTIME/[.,]/}; echo $((now / 1000)); }

visible_windows() { xdotool search --onlyvisible --name '^Vantorel$' 2>/dev/null || true; }
has_window() { [[ -n $(visible_windows) ]]; }
is_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }

# quit_by NAME WAY: WAY is "term" (SIGTERM to $app) or "alt-f4" (the window manager's close of
# the window Vantorel shows). Sets quit_deadline, $quit_seconds counted from the quit itself.
quit_deadline=0
quit_by() {
  case $2 in
    term)
      quit_deadline=$(($(now_ms) + quit_seconds * 1000))
      kill -TERM "$app"
      ;;
    alt-f4)
      local window
      window=$(visible_windows | head -n 1)
      [[ -n $window ]] || failed "[$1] no window \"Vantorel\" to close"
      # The window manager closes the window that has the focus.
      timeout 60 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
      wait_for "[$1] the window \"Vantorel\" active" is_active "$window"
      quit_deadline=$(($(now_ms) + quit_seconds * 1000))
      xdotool key --clearmodifiers alt+F4
      ;;
  esac
}

# shows_alive ROLE NAME: the element is on screen; a Vantorel that ended ($app) fails the test at
# once.
shows_alive() {
  if ! running "$app"; then
    local status=0
    wait "$app" 2>/dev/null || status=$?
    failed "Vantorel ended with status $status"
  fi
  shows "$@"
}

# hold_git_runs HOLD: $work/bin/git, for the front of PATH: every Git run of the program waits
# while the file HOLD exists, and says that it started ($work/git-started).
hold_git_runs() {
  mkdir -p "$work/bin"
  cat >"$work/bin/git" <<EOF
#!/bin/sh
: >"$work/git-started"
while [ -e "$1" ]; do sleep 0.1; done
exec /usr/bin/git "\$@"
EOF
  chmod +x "$work/bin/git"
}

# start_vantorel EXE DATA [LAUNCHER...]: the executable EXE with the test's HOME, the data folder
# DATA, $work/bin first on PATH and the accessibility bus, its output in $work/app.log; sets app,
# its process id. With a LAUNCHER (a command that runs the program given after it), EXE is started
# through it and app is the launcher's process id.
app=""
start_vantorel() {
  env -u XDG_RUNTIME_DIR -u VANTOREL_SHELL_PROBE PATH="$work/bin:$PATH" HOME="$work/home" \
    XDG_DATA_HOME="$2" DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$DISPLAY" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${@:3}" "$1" >"$work/app.log" 2>&1 &
  app=$!
  started+=("$app")
}

# local_workspace DATA PROJECTS: what an earlier run left in the data folder DATA: the setup done
# in local mode, and one workspace root, the folder PROJECTS.
local_workspace() {
  mkdir -p "$1/com.tessary.vantorel"
  printf '%s\n' '{"schemaVersion":1,"step":"done","completed":true,"githubMode":"local"}' \
    >"$1/com.tessary.vantorel/onboarding.json"
  printf '{"schemaVersion":2,"defaultRootId":"work","roots":[{"id":"work","label":"work","path":"%s"}]}\n' \
    "$2" >"$1/com.tessary.vantorel/workspace.json"
}

# make_template_repository: $work/template, a Git repository of one commit, for copies made with
# `cp -a` (a copy costs no Git run, so a workspace of a thousand folders is made in seconds).
make_template_repository() {
  template="$work/template"
  mkdir -p "$template"
  /usr/bin/git -C "$template" init -q
  echo "# project" >"$template/README.md"
  /usr/bin/git -C "$template" add README.md
  /usr/bin/git -C "$template" -c user.name=Test -c user.email=test@example.com commit -q -m first
}

# The process ids of the tree of PID, parents first.
process_tree() {
  local -a queue=("$1")
  local i=0 child
  while ((i < ${#queue[@]})); do
    echo "${queue[i]}"
    for child in $(pgrep -P "${queue[i]}" || true); do queue+=("$child"); done
    ((++i))
  done
}

# An X server and a window manager that has claimed the screen.
start_display() {
  # -noreset: without it the server resets when its last client disconnects, and a client that
  # connects during the reset is turned away.
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  started+=($!)
  wait_for "the X server's display number" test -s "$work/display"
  export DISPLAY=":$(head -n 1 "$work/display")"
  wait_for "the X server answering on $DISPLAY" xdpyinfo
  mkdir -p "$work/home"
  local wm attempt
  # A loaded machine can still turn the window manager's first connection away; it is started
  # again (a few times) when it ends before it claims the screen.
  for attempt in 1 2 3 4 5; do
    HOME="$work/home" DBUS_SESSION_BUS_ADDRESS=disabled: openbox --sm-disable >>"$work/openbox.log" 2>&1 &
    wm=$!
    started+=("$wm")
    for _ in $(seq 240); do
      wm_ready && break
      kill -0 "$wm" 2>/dev/null || break
      sleep 0.5
    done
    wm_ready && break
    kill -0 "$wm" 2>/dev/null && break
    echo "$window_test: the window manager ended before it started (attempt $attempt)" >&2
    sleep 1
  done
  wait_for "the window manager" wm_ready
}
wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK) == *'window id'* ]]; }

# A session bus without service files, and the accessibility bus on it; started once.
start_accessibility_bus() {
  [[ -z $bus ]] || return 0
  "$here/session_bus_config.sh" "$work/bus" >"$work/bus.conf"
  dbus-daemon --config-file="$work/bus.conf" --nofork >"$work/dbus.log" 2>&1 &
  started+=($!)
  bus="unix:path=$work/bus"
  wait_for "the session bus" test -S "$work/bus"
  DBUS_SESSION_BUS_ADDRESS=$bus HOME="$work/home" "$atspi_bus" --launch-immediately >"$work/atspi.log" 2>&1 &
  started+=($!)
}

# find_element ROLE NAME [STATE...]: the screen extents "X Y WIDTH HEIGHT" of the element on
# screen, through AT-SPI.
# A window that stopped answering its accessibility calls must not hold the test for good.
find_element() { DBUS_SESSION_BUS_ADDRESS=$bus timeout 30 /usr/bin/python3 "$here/atspi_find.py" "$@"; }
shows() { find_element "$@" >/dev/null; }
# press_element ROLE NAME [STATE...]: the element's own action, wherever it is drawn at that
# moment; a click at coordinates read once can miss a popover or menu still moving into place.
press_element() { find_element --press "$@" || failed "no $1 \"$2\" to press"; }
# click_element ROLE NAME: a click at the middle of the element.
click_element() {
  local x y w h
  read -r x y w h < <(find_element "$1" "$2") || failed "no $1 \"$2\" to click"
  xdotool mousemove "$((x + w / 2))" "$((y + h / 2))" click 1
}
