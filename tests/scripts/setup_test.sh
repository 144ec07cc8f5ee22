#!/usr/bin/env bash
# The set-up installs the page's packages only when web/node_modules is missing or
# web/package-lock.json changed since the last finished install, and always with --clean-install.
# A copy of the set-up runs in a temporary tree (with no Debian packages to check) and a fake npm
# first on the PATH, which records each call and lays out node_modules as npm ci does (the old one
# deleted first), or fails half-way when asked to.
# Then the same tree lists two Debian packages, and fakes of dpkg-query (answering the statuses a
# case gives), apt-get (recording each call) and id (root or not, as the case says) show which
# packages the set-up takes as missing.
#
#   setup_test.sh <path to scripts/setup>
set -euo pipefail

setup=${1:?usage: setup_test.sh <path to scripts/setup>}
[[ -f $setup ]] || { echo "setup_test: $setup is not a file" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/web" "$work/bin"
cp "$setup" "$tree/scripts/setup"
printf '# nothing to install here\n' >"$tree/scripts/debian-packages.txt"
printf '{"name":"web","lockfileVersion":3,"packages":{"node_modules/react":{"version":"18.3.1"}}}\n' \
  >"$tree/web/package-lock.json"
cat >"$work/bin/npm" <<'FAKE'
#!/usr/bin/env bash
printf '%s | %s\n' "$PWD" "$*" >>"$NPM_CALLS"
[[ ${1-} == ci ]] || exit 0
if [[ -n ${NPM_FAILS-} ]]; then
  rm -rf node_modules/react
  exit 1
fi
rm -rf node_modules
mkdir -p node_modules/react
printf '{}\n' >node_modules/.package-lock.json
FAKE
chmod +x "$work/bin/npm"
export NPM_CALLS="$work/npm-calls"
PATH="$work/bin:$PATH"

passed=0
failed=0

# One line per case; a failed one is followed by the set-up's own output.
report() {
  local name=$1 problem=$2
  if [[ -z $problem ]]; then
    echo "ok - $name"
    passed=$((passed + 1))
  else
    echo "not ok - $name: $problem"
    sed 's/^/    /' "$work/setup.log"
    failed=$((failed + 1))
  fi
}

# NAME | what changes first | set-up arguments | npm ci calls expected | set-up's status expected
cases=(
  "a first set-up installs|:||1|0"
  "a second set-up with nothing changed installs nothing|:||0|0"
  "a changed lock is installed|printf '\\n' >>web/package-lock.json||1|0"
  "the changed lock, once installed, is not installed again|:||0|0"
  "a missing node_modules is installed|rm -rf web/node_modules||1|0"
  "node_modules installed without the set-up is installed again|rm -f web/node_modules/.vantorel-installed-lock.sha256||1|0"
  "--clean-install installs though nothing changed|:|--clean-install|1|0"
  "a clean install that fails half-way fails the set-up|export NPM_FAILS=yes|--clean-install|1|1"
  "after a failed install the next set-up installs again|unset NPM_FAILS||1|0"
  "and the one after that installs nothing|:||0|0"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name change arguments expected_calls expected_status <<<"$row"
  pushd "$tree" >/dev/null
  eval "$change"
  popd >/dev/null
  : >"$NPM_CALLS"
  status=0
  # shellcheck disable=SC2086 # the arguments are one word or none
  bash "$tree/scripts/setup" $arguments >"$work/setup.log" 2>&1 || status=$?
  calls=$(grep -c ' | ci ' "$NPM_CALLS" || true)
  problem=""
  [[ $status -eq $expected_status ]] || problem="the set-up exited with $status, not $expected_status"
  [[ $calls -eq $expected_calls ]] || problem+="${problem:+; }npm ci ran $calls times, not $expected_calls"
  if [[ $calls -gt 0 ]] && grep -v -q -x -F "$tree/web | ci --no-audit --no-fund --loglevel=error" "$NPM_CALLS"; then
    problem+="${problem:+; }npm was called otherwise: $(tr '\n' ';' <"$NPM_CALLS")"
  fi
  report "$name" "$problem"
done
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
# As dpkg-query -W -f='${Package} ${Status}\n' PACKAGE…: the status of each package it knows, from
# $DPKG_STATUSES ("package want flag state" lines), and a failure for any other.
[[ $1 == -W && $2 == "-f=\${Package} \${Status}\n" ]] || { echo "fake dpkg-query: unexpected $*" >&2; exit 2; }
shift 2
status=0
for package in "$@"; do
  line=$(grep -m 1 "^$package " <<<"$DPKG_STATUSES") || { echo "dpkg-query: no packages found matching $package" >&2; status=1; continue; }
  printf '%s\n' "$line"
done
exit "$status"
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$APT_CALLS"
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
[[ $* == -u ]] || { echo "fake id: unexpected $*" >&2; exit 2; }
echo "$FAKE_UID"
FAKE
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get" "$work/bin/id"
export APT_CALLS="$work/apt-calls"
printf '# two for the cases\nvantorel-tool\nvantorel-lib\n' >"$tree/scripts/debian-packages.txt"

# NAME | the statuses dpkg knows, ";" between packages | the packages the set-up must install
debian_cases=(
  "both installed|vantorel-tool install ok installed;vantorel-lib install ok installed|"
  "one on hold, listed first|vantorel-tool hold ok installed;vantorel-lib install ok installed|"
  "one on hold, listed last|vantorel-tool install ok installed;vantorel-lib hold ok installed|"
  "both on hold|vantorel-tool hold ok installed;vantorel-lib hold ok installed|"
  "one on hold, one removed with its configuration kept|vantorel-tool hold ok installed;vantorel-lib deinstall ok config-files|vantorel-lib"
  "one on hold whose unpacking broke off, one unknown|vantorel-tool hold reinstreq half-installed|vantorel-tool vantorel-lib"
  "one marked for removal, one only unpacked|vantorel-tool deinstall ok installed;vantorel-lib install ok unpacked|vantorel-tool vantorel-lib"
)
for row in "${debian_cases[@]}"; do
  IFS='|' read -r name statuses missing <<<"$row"
  export DPKG_STATUSES=${statuses//;/$'\n'}
  for uid in 0 1000; do
    export FAKE_UID=$uid
    : >"$APT_CALLS"
    status=0
    bash "$tree/scripts/setup" >"$work/setup.log" 2>&1 || status=$?
    problem=""
    if [[ -z $missing ]]; then
      [[ $status -eq 0 ]] || problem="the set-up exited with $status"
      [[ ! -s $APT_CALLS ]] || problem+="${problem:+; }apt-get ran: $(tr '\n' ';' <"$APT_CALLS")"
      ! grep -q 'apt-get' "$work/setup.log" || problem+="${problem:+; }the set-up asked for an install"
    elif [[ $uid -eq 0 ]]; then
      expected_calls=$'update -qq\n'"install -y -qq --no-install-recommends $missing"
      [[ $status -eq 0 ]] || problem="the set-up exited with $status"
      [[ $(<"$APT_CALLS") == "$expected_calls" ]] ||
        problem+="${problem:+; }apt-get ran $(tr '\n' ';' <"$APT_CALLS"), not $(tr '\n' ';' <<<"$expected_calls")"
    else
      [[ $status -eq 1 ]] || problem="the set-up exited with $status, not 1"
      [[ ! -s $APT_CALLS ]] || problem+="${problem:+; }apt-get ran without root: $(tr '\n' ';' <"$APT_CALLS")"
      grep -q -x -F "  sudo apt-get install -y $missing" "$work/setup.log" ||
        problem+="${problem:+; }the set-up did not ask to install exactly $missing"
    fi
    report "Debian packages, $name, as user $uid" "$problem"
  done
done
echo "setup_test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
