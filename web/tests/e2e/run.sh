#!/usr/bin/env bash
# Runs the end-to-end slice on a private session bus with an unlocked gnome-keyring, so the core
# keeps the GitHub token in a real Secret Service and reaches no other. The bus has no service
# files: nothing but this keyring can answer for the Secret Service. The keyring's files, and
# every HOME the slice uses, live in temporary folders removed at the end.
#
#   VANTOREL_IPC=<vantorel-ipc> VANTOREL_FAKE_GITHUB=<vantorel-fake-github> tests/e2e/run.sh [slice files]
set -euo pipefail
cd "$(dirname "$0")/../.."

for program in VANTOREL_IPC VANTOREL_FAKE_GITHUB; do
  [[ -x ${!program:-} ]] || { echo "run.sh: $program must name the built test program" >&2; exit 1; }
done
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (packages dbus, gnome-keyring)" >&2; exit 1; }
done

keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT
mkdir -p "$keyring"/{home,data,config,cache,run}
chmod 700 "$keyring/run"
../tests/e2e/session_bus_config.sh "$keyring/bus" >"$keyring/bus.conf"

export KEYRING_ROOT=$keyring
export HOME=$keyring/home XDG_DATA_HOME=$keyring/data XDG_CONFIG_HOME=$keyring/config
export XDG_CACHE_HOME=$keyring/cache XDG_RUNTIME_DIR=$keyring/run

cat >"$keyring/session.sh" <<'SESSION'
set -euo pipefail
# A password of this run only: the keyring is thrown away with the folder.
password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
gnome-keyring-daemon --foreground --unlock --components=secrets \
  < <(printf %s "$password") >"$KEYRING_ROOT/keyring.log" 2>&1 &
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT

# The keyring is ready once it owns its name and has a default collection (bounded wait).
ready=false
for _ in $(seq 250); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
     dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
       org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q '/collection/'; then
    ready=true
    break
  fi
  kill -0 "$keyring_pid" 2>/dev/null || break
  sleep 0.04
done
if [[ $ready != true ]]; then
  echo "run.sh: gnome-keyring-daemon did not come up:" >&2
  cat "$KEYRING_ROOT/keyring.log" >&2
  exit 1
fi
# The slices share this one Secret Service, so they run one file at a time. Slice files given as
# arguments run alone; other arguments go to node's test runner.
files=() options=()
for argument in "$@"; do
  if [[ $argument == *.test.mjs ]]; then files+=("$argument"); else options+=("$argument"); fi
done
(( ${#files[@]} )) || files=(tests/e2e/*.test.mjs)
node --test --test-concurrency=1 "${options[@]}" "${files[@]}"
SESSION
dbus-run-session --config-file="$keyring/bus.conf" -- bash "$keyring/session.sh" "$@" </dev/null
