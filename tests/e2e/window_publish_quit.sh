#!/usr/bin/env bash
# The real window under Xvfb quits in the middle of a publish's local preparation, while a Git run
# of that preparation waits: a `git` first on PATH holds the one run the test arms, and the test
# quits once that run is held. The GitHub token lives in a real Secret Service (gnome-keyring on
# the test's own session bus, the one the accessibility bus is on too); GitHub is the fake GitHub
# program on loopback, which keeps the account's repositories. The publish is driven as a user
# drives it: the row's Quick Launch, "Git setup", "Publish as private repository…", the dialog's
# scan for secrets, then "Create private repo & push".
#
# A quit ends the Git run it meets, and a question that got no answer is no answer: it must never
# be taken for "the repository has no commit", whose road writes a default .gitignore and stages
# the whole folder over the user's own staging. Three cases, each with a fresh HOME, data folder
# and workspace:
#   - a repository with history and a partial staging, quit by SIGTERM while the preparation asks
#     whether HEAD names a commit;
#   - the same, quit by Alt+F4 on the window through the window manager;
#   - a folder without Git, quit by SIGTERM while the preparation asks for the initial branch
#     (after it made .git and wrote the default .gitignore).
# Each time Vantorel ends with status 0 within the bound, no Git run of the folder is left, GitHub
# was asked to create nothing, and the folder is as it was before Publish was pressed: every file
# with its bytes (the index and the refs included; Git's object store and reflogs aside), no
# .gitignore, the same refs, no index lock. Of a folder without Git the publish's own .git stays,
# as after any failed publish, but without an index.
#
#   VANTOREL_IPC=<vantorel-ipc> VANTOREL_FAKE_GITHUB=<vantorel-fake-github> \
#     window_publish_quit.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_publish_quit.sh <path to the vantorel executable>}
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_publish_quit
[[ -x $exe ]] || failed "$exe is not an executable"
for program in VANTOREL_IPC VANTOREL_FAKE_GITHUB; do
  [[ -x ${!program:-} ]] || failed "$program must name the built test program"
done
require_tools Xvfb openbox xdotool xprop xdpyinfo dbus-daemon dbus-send gnome-keyring-daemon pgrep ps \
  mkfifo sha256sum od

login=Vantorel-Quit
token=github_pat_11E2EQUIT0000000000000000_e2eQuitTokenThatTheFakeAccepts
# The quit waits for the publish's rollback, whose Git runs are let finish: a handful of runs of
# a sanitizer build, then the window's own end; about 1 s on an idle machine, 4 s on two busy
# cores, and a CI machine runs other tests beside it.
quit_seconds=30
publish_entry="Publish as private repository… Runs the safety scan before creating and pushing"
publish_button="Create private repo & push"
control="$work/control"

start_display
start_accessibility_bus

# The Secret Service: gnome-keyring, unlocked with a password of this run, on the session bus the
# window and the accessibility bus use. Its files live in the temporary folder.
start_keyring() {
  local root="$work/keyring" password
  mkdir -p "$root"/{home,data,config,cache,run}
  chmod 700 "$root/run"
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  env -i PATH=/usr/bin:/bin HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run" DBUS_SESSION_BUS_ADDRESS="$bus" \
    gnome-keyring-daemon --foreground --unlock --components=secrets \
    < <(printf %s "$password") >"$work/keyring.log" 2>&1 &
  started+=($!)
  wait_for "the Secret Service with its default collection" secret_service_ready
}
secret_service_ready() {
  dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default | grep -q '/collection/'
}
start_keyring

# The `git` of the window: every run goes to Git, but one of the kind armed in $control (a file
# KIND.armed, holding how many such runs pass first) waits, with KIND.held saying so ("PID
# GITIGNORE", the latter "yes" when the folder held a .gitignore at that moment), until the quit
# ends it. While $control/runs names a file, each run adds its arguments to that file, the held
# one marked "held:". Kinds: the question whether HEAD names a commit ("head-check") and the
# initial branch's full name ("branch-name"; the short form the preparation asks at its end is
# another question).
mkdir -p "$work/bin" "$control"
sed "s|@CONTROL@|$control|" >"$work/bin/git" <<'EOF'
#!/bin/sh
control='@CONTROL@'
kind=
case " $* " in
  *" rev-parse --verify HEAD "*) kind=head-check ;;
esac
case "$*" in
  *" symbolic-ref HEAD") kind=branch-name ;;
esac
runs=
[ -s "$control/runs" ] && read -r runs <"$control/runs"
[ -n "$runs" ] && printf '%s\n' "$*" >>"$runs"
if [ -n "$kind" ] && [ -e "$control/$kind.armed" ]; then
  pass=$(cat "$control/$kind.armed")
  if [ -n "$pass" ] && [ "$pass" -gt 0 ]; then
    echo $((pass - 1)) >"$control/$kind.armed"
  else
    rm -f "$control/$kind.armed"
    [ -e .gitignore ] && gitignore=yes || gitignore=no
    [ -n "$runs" ] && printf 'held: %s\n' "$*" >>"$runs"
    echo "$$ $gitignore" >"$control/$kind.held"
    # Bounded, should the quit never come: the test has failed by then.
    i=0
    while [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
  fi
fi
exec /usr/bin/git "$@"
EOF
chmod +x "$work/bin/git"


# The fake GitHub of the case NAME, serving the account with no repository and keeping the ones
# it would create (below github_repositories); its standard input stays open (github_in) until
# close_github. Sets api_url, web_url, github_pid and github_dir.
github_pid="" github_in="" github_dir="" github_repositories=""
start_github() {
  github_dir="$work/github-$1"
  mkdir -p "$github_dir"
  printf '{"login":"%s","token":"%s","repositories":[],"sshFolder":"%s","requestLog":"%s"}\n' \
    "$login" "$token" "$github_dir/ssh" "$github_dir/requests.jsonl" >"$github_dir/fixture.json"
  mkfifo "$github_dir/in"
  "$VANTOREL_FAKE_GITHUB" "$github_dir/fixture.json" <"$github_dir/in" >"$github_dir/out" 2>"$work/github-$1.log" &
  github_pid=$!
  started+=("$github_pid")
  exec {github_in}>"$github_dir/in"
  wait_for "[$1] the fake GitHub listening" github_listening "$1"
  api_url=$(github_url apiUrl)
  web_url=$(github_url webUrl)
  github_repositories=$(github_url repositories)
  [[ $api_url == http://127.0.0.1:* && $web_url == http://127.0.0.1:* && -d $github_repositories ]] ||
    failed "[$1] the fake GitHub named no loopback hosts and repositories: $(cat "$github_dir/out")"
}
github_listening() {
  grep -q '"apiUrl"' "$github_dir/out" && return 0
  ! finished "$github_pid" || failed "[$1] the fake GitHub ended before it listened (it needs sshd and unshare)"
  return 1
}
github_url() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" "$github_dir/out" | head -n 1; }
# The end of its input ends it: it exits 0 with nothing on standard error when the core asked
# nothing GitHub would not expect. Sets github_status.
github_status=""
close_github() {
  [[ -n $github_in ]] || return 0
  exec {github_in}>&-
  github_in=""
  github_status=0
  wait_for "the fake GitHub ending at the end of its input" finished "$github_pid"
  wait "$github_pid" || github_status=$?
}
# At any exit the fake GitHub is let end by itself first, so that it stops its sshd too.
end_github_then_clean_up() {
  if [[ -n $github_in ]]; then
    exec {github_in}>&-
    for _ in $(seq 100); do finished "$github_pid" && break; sleep 0.1; done
  fi
  cleanup
}
trap end_github_then_clean_up EXIT

# What the publish asked of GitHub: "METHOD PATH STATUS", one a line.
github_requests() {
  sed -n 's/.*"method":"\([^"]*\)","path":"\([^"]*\)","status":\([0-9]*\).*/\1 \2 \3/p' \
    "$github_dir/requests.jsonl" 2>/dev/null || true
}

# run_ipc NAME ARGS...: vantorel-ipc with the case's HOME, data folder, GitHub and session bus,
# one command a line on its standard input; fails unless every answer is ok.
run_ipc() {
  local name=$1 answers
  shift
  answers=$(printf '%s\n' "$@" | env -u XDG_RUNTIME_DIR HOME="$work/home-$name" XDG_DATA_HOME="$work/data-$name" \
    DBUS_SESSION_BUS_ADDRESS="$bus" VANTOREL_GITHUB_API_URL="$api_url" VANTOREL_GITHUB_WEB_URL="$web_url" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$VANTOREL_IPC" 2>>"$work/ipc-$name.log" {github_in}>&-) ||
    failed "[$name] vantorel-ipc failed"
  [[ $(grep -c '"ok":true' <<<"$answers") -eq $# ]] || failed "[$name] vantorel-ipc refused: $answers"
}

# What an earlier run left: the setup done with GitHub connected, the case's workspace as the one
# root and the account's token in the Secret Service.
finish_setup() {
  local name=$1 projects=$2
  run_ipc "$name" \
    '{"id":1,"cmd":"save_onboarding_state","args":{"onboarding":{"schemaVersion":1,"step":"workspace","completed":false}}}' \
    '{"id":2,"cmd":"save_onboarding_state","args":{"onboarding":{"schemaVersion":1,"step":"github","completed":false}}}' \
    '{"id":3,"cmd":"save_onboarding_state","args":{"onboarding":{"schemaVersion":1,"step":"done","completed":true,"githubMode":"connected"}}}' \
    "{\"id\":4,\"cmd\":\"save_workspace_settings\",\"args\":{\"settings\":{\"schemaVersion\":2,\"defaultRootId\":\"work\",\"roots\":[{\"id\":\"work\",\"label\":\"work\",\"path\":\"$projects\"}]}}}" \
    "{\"id\":5,\"cmd\":\"save_github_token\",\"args\":{\"token\":\"$token\"}}"
}

# Git of the fixture and of the checks: the real one, the case's HOME, no index refresh.
user_git() { HOME="$case_home" GIT_OPTIONAL_LOCKS=0 /usr/bin/git -C "$case_project" "$@"; }

# A user's repository with history (a.txt committed) and a partial staging: a new line of a.txt
# staged and another not, b.md staged and changed again, notes.md untracked.
make_users_repository_with_history() {
  printf 'a\n' >"$case_project/a.txt"
  user_git init -q -b main
  user_git add a.txt
  user_git commit -q -m First
  printf 'a\nstaged\n' >"$case_project/a.txt"
  user_git add a.txt
  printf 'a\nstaged\nunstaged\n' >"$case_project/a.txt"
  printf 'b\n' >"$case_project/b.md"
  user_git add b.md
  printf 'b\nchanged\n' >"$case_project/b.md"
  printf 'notes\n' >"$case_project/notes.md"
}
make_folder_without_git() { printf 'int main(void) { return 0; }\n' >"$case_project/main.c"; }

# Every entry of the folder with its type and mode, every file with its bytes' digest; Git's
# object store and reflogs aside (a rollback may leave unreachable objects, and an undone branch
# update's reflog names no ref). Of a folder without Git, only what lies outside .git.
folder_state() {
  local -a skip=(-path ./.git/objects -o -path ./.git/logs)
  [[ $1 == without-git ]] && skip=(-path ./.git)
  (
    cd "$case_project"
    find . \( "${skip[@]}" \) -prune -o -printf '%y %m %p\n' | LC_ALL=C sort
    find . \( "${skip[@]}" \) -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  )
}
refs_state() { [[ -d $case_project/.git ]] && user_git for-each-ref --format='%(refname) %(objectname)'; true; }
# What Git reports of a repository's work tree and index (LAYOUT "with-git"), staged and not.
git_status() { [[ $1 == with-git ]] || return 0; user_git status --porcelain=v1 --untracked-files=all; }

# The processes whose working folder is the case's folder, or in it: the Git runs of its publish.
runs_in_folder() {
  local entry cwd
  for entry in /proc/[0-9]*; do
    cwd=$(readlink "$entry/cwd" 2>/dev/null) || continue
    [[ $cwd == "$case_project" || $cwd == "$case_project"/* ]] || continue
    finished "${entry#/proc/}" || echo "${entry#/proc/}"
  done
}
no_run_left() { [[ -z $(runs_in_folder) ]]; }
show_left() {
  local -a pids
  mapfile -t pids < <({ ! finished "$app" && process_tree "$app"; runs_in_folder; } | sort -un)
  ((${#pids[@]})) || return 0
  echo "----- processes left" >&4
  ps -o pid,ppid,pgid,stat,wchan:20,lstart,args -p "$(IFS=,; echo "${pids[*]}")" >&4 || true
}

# The publish dialog's review, reached as a user does: the row's Quick Launch, Git setup, the
# private publish, and the scan for secrets.
open_review() {
  local name=$1 folder=$2
  wait_within 300 "[$name] the window \"Vantorel\" mapped" has_window
  wait_within 300 "[$name] the Quick Launch of $folder" shows_alive "combo box" "Open Quick Launch for $folder"
  press_element "combo box" "Open Quick Launch for $folder"
  # The publish waits disabled until the start-up scan and GitHub's inventory are in.
  wait_for "[$name] Git setup in Quick Launch" shows_alive "combo box" "Git actions for $folder" enabled
  press_element "combo box" "Git actions for $folder" enabled
  wait_for "[$name] \"Publish as private repository…\" enabled" shows_alive "menu item" "$publish_entry" enabled
  press_element "menu item" "$publish_entry" enabled
  wait_for "[$name] the publish dialog's scan" shows_alive "push button" "Scan for secrets" enabled
  press_element "push button" "Scan for secrets" enabled
  wait_within 300 "[$name] the review's \"$publish_button\"" shows_alive "push button" "$publish_button" enabled
}

# after_scan_and_remote_check RUNS: in the runs logged, the held one (the last before its mark)
# came after an earlier question of HEAD and, after that, a listing of the remotes' push URLs.
after_scan_and_remote_check() {
  awk '/^held: / { held = 1; exit }
       / rev-parse --verify HEAD$/ && !asked { asked = NR }
       / --get-regexp .*pushurl/ { remote = NR }
       END { exit !(held && asked && asked < remote && remote < NR) }' "$1"
}

# held_before_creation NAME KIND: the run of KIND is held. A publish that went past it to GitHub's
# creation, or a Vantorel that ended, fails the test at once.
held_before_creation() {
  [[ -s $control/$2.held ]] && return 0
  running "$app" || failed "[$1] Vantorel ended before a $2 run was held"
  ! grep -q '"method":"POST","path":"/user/repos"' "$github_dir/requests.jsonl" 2>/dev/null ||
    failed "[$1] the publish went on to GitHub's creation: no $2 run was held"
  return 1
}

# publish_quit_case NAME FOLDER KIND PASSING WAY: the folder FOLDER of the case NAME (made by
# make_users_repository_with_history, or without Git for KIND "branch-name"), published and quit
# by WAY while the preparation's run of KIND is held, PASSING runs of the kind let go before it.
case_home="" case_project=""
publish_quit_case() {
  local name=$1 folder=$2 kind=$3 passing=$4 way=$5
  local projects="$work/projects-$name" layout=with-git
  case_home="$work/home-$name"
  case_project="$projects/$folder"
  mkdir -p "$case_home" "$work/data-$name" "$case_project"
  # The identity of a publish's initial commit, as on the user's machine.
  printf '[user]\n\tname = Vantorel Test\n\temail = test@example.invalid\n' >"$case_home/.gitconfig"
  if [[ $kind == branch-name ]]; then
    layout=without-git
    make_folder_without_git
  else
    make_users_repository_with_history
    [[ $(git_status with-git) == $'MM a.txt\nAM b.md\n?? notes.md' ]] ||
      failed "[$name] the user's repository is not staged as meant: $(git_status with-git | tr '\n' ';')"
  fi
  start_github "$name"
  finish_setup "$name" "$projects"
  rm -f "$control"/*
  # No request leaves loopback: the page's pictures of GitHub accounts go to a proxy that is not
  # there, GitHub itself is on loopback. Nothing it starts keeps the fake GitHub's input open.
  start_vantorel "$exe" "$work/data-$name" env HOME="$case_home" \
    VANTOREL_GITHUB_API_URL="$api_url" VANTOREL_GITHUB_WEB_URL="$web_url" \
    http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost {github_in}>&-
  open_review "$name" "$folder"

  local before refs_before status_before
  before=$(folder_state "$layout")
  refs_before=$(refs_state)
  status_before=$(git_status "$layout")
  local runs="$work/git-runs-$name.log"
  echo "$runs" >"$control/runs"
  # The publish scans again first; a repository's scan asks the same question once.
  echo "$passing" >"$control/$kind.armed"
  press_element "push button" "$publish_button" enabled
  wait_within 300 "[$name] the preparation's $kind run held" held_before_creation "$name" "$kind"
  local held_pid held_gitignore
  read -r held_pid held_gitignore <"$control/$kind.held"
  started+=("$held_pid")  # the cleanup ends what a failed quit leaves
  # The held run is the preparation's: of a folder without Git, once the preparation made its
  # .gitignore; of a repository, before anything was written and after the publish's scan asked
  # its own question and the preparation checked the remotes, which the scan does not.
  if [[ $layout == without-git ]]; then
    [[ $held_gitignore == yes ]] || failed "[$name] the held run came before the preparation's .gitignore"
  else
    [[ $held_gitignore == no ]] || failed "[$name] a .gitignore was there before the held question"
    after_scan_and_remote_check "$runs" ||
      failed "[$name] the held question is not the preparation's, after the scan's and the remote check"
  fi
  # What tells afterwards that no run is left sees this one now.
  grep -qx "$held_pid" <(runs_in_folder) || failed "[$name] the held run $held_pid is not seen working in $folder"
  ok "[$name] the preparation's $kind run waits (process $held_pid)"

  quit_by "$name" "$way"
  until finished "$app" || (($(now_ms) >= quit_deadline)); do sleep 0.2; done
  if ! finished "$app"; then
    show_left
    failed "[$name] Vantorel is still running $quit_seconds s after the quit"
  fi
  until no_run_left || (($(now_ms) >= quit_deadline)); do sleep 0.2; done
  if ! no_run_left; then
    show_left
    failed "[$name] Git runs of $folder left $quit_seconds s after the quit: $(runs_in_folder | tr '\n' ' ')"
  fi
  local status=0
  wait "$app" || status=$?
  [[ $status -eq 0 ]] || failed "[$name] Vantorel ended with status $status after the quit"
  local taken=$(($(now_ms) - quit_deadline + quit_seconds * 1000))
  ok "[$name] the quit ended Vantorel (status 0) and every Git run of $folder within $quit_seconds s (${taken} ms)"

  local after
  after=$(folder_state "$layout")
  [[ $after == "$before" ]] ||
    failed "[$name] the folder changed:"$'\n'"$(diff <(echo "$before") <(echo "$after") || true)"
  [[ ! -e $case_project/.gitignore ]] || failed "[$name] a .gitignore was left: $(head -c 200 "$case_project/.gitignore")"
  [[ ! -e $case_project/.git/index.lock ]] || failed "[$name] .git/index.lock was left"
  [[ $(refs_state) == "$refs_before" ]] || failed "[$name] the refs changed: $(refs_state)"
  [[ $(git_status "$layout") == "$status_before" ]] ||
    failed "[$name] the staging changed: $(git_status "$layout" | tr '\n' ';')"
  if [[ $layout == without-git ]]; then
    [[ ! -e $case_project/.git/index ]] || failed "[$name] the publish's repository has an index"
  fi
  ok "[$name] the folder is as it was: every file with its bytes, the refs, the staging, no .gitignore, no index lock"

  local requests
  requests=$(github_requests)
  close_github
  [[ $github_status -eq 0 && ! -s $work/github-$name.log ]] ||
    failed "[$name] the fake GitHub ended with status $github_status: $(cat "$work/github-$name.log")"
  grep -q "^GET /repos/$login/$folder 404$" <<<"$requests" ||
    failed "[$name] the publish never asked GitHub for the name $folder; GitHub answered:"$'\n'"$requests"
  ! grep -q '^POST /user/repos ' <<<"$requests" ||
    failed "[$name] GitHub was asked to create a repository; GitHub answered:"$'\n'"$requests"
  [[ -z $(find "$github_repositories" -name '*.git' -print -quit) ]] ||
    failed "[$name] GitHub holds a repository: $(find "$github_repositories" -name '*.git')"
  ok "[$name] GitHub was asked for the name and to create nothing"
}

passed=0
ok() { echo "ok - $*"; ((++passed)); }
publish_quit_case history-term history-term head-check 1 term
publish_quit_case history-alt-f4 history-alt-f4 head-check 1 alt-f4
publish_quit_case plain-term plain-term branch-name 0 term
echo "window_publish_quit: $passed passed, 0 failed"
