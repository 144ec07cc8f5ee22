#!/usr/bin/env bash
# The real window under Xvfb, over starts whose page storage is lost: a root holding Two, two and
# other, where only two has notes of its own (as this build stores them, under its exact name).
# The first start writes nothing to the metadata store; two then leaves the root and the web
# view's storage is removed, as a user clearing it would; the next start finds only Two and still
# leaves two its record: which roots are settled is kept in the data folder, not the page's storage.
#
#   window_web_storage.sh <path to the vantorel executable>
set -euo pipefail

exe=${1:?usage: window_web_storage.sh <path to the vantorel executable>}
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh" window_web_storage
[[ -x $exe ]] || failed "$exe is not an executable"
require_tools Xvfb openbox xdotool xprop xdpyinfo dbus-daemon pgrep

data="$work/data"
folder="$data/com.tessary.vantorel"
projects="$work/projects"
mkdir -p "$projects/Two" "$projects/two" "$projects/other" "$work/away"
local_workspace "$data" "$projects"
printf '%s\n' '{"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{"local:work:two":{"categoryId":null,"tagIds":[],"roleId":null,"priority":null,"pillarIds":[],"notes":"two'"'"'s own notes","resources":[]}}}' \
  >"$folder/metadata.json"

start_display
start_accessibility_bus

settled() { grep -q '"work"' "$folder/workspace-moved-keys.json"; }
revisions() { find "$folder/revisions" -name '*.json' | sort; }

start_vantorel "$exe" "$data"
wait_within 300 "the row of two" shows_alive "push button" "Open project workspace for two"
wait_within 120 "the root settled in the data folder" settled
stop_pid "$app"
[[ -d $folder/webview ]] || failed "the window kept no web storage at $folder/webview"
grep -q 'local-keys-moved' "$folder/metadata.json" && failed "the first start marked the store: $(cat "$folder/metadata.json")"
cp "$folder/metadata.json" "$work/metadata-after-first.json"
revisions >"$work/revisions-after-first"
echo "ok - the first start settled its root in the data folder and marked nothing in the store"

mv -T "$projects/two" "$work/away/two"
rm -rf "$folder/webview"
start_vantorel "$exe" "$data"
wait_within 300 "the row of Two" shows_alive "push button" "Open project workspace for Two"
# The page judges the keys as soon as it holds both the store and the scan, which it did before
# the row showed; a few seconds more leave time for a save that should not come.
sleep 5
running "$app" || failed "Vantorel ended"
stop_pid "$app"
cmp -s "$folder/metadata.json" "$work/metadata-after-first.json" ||
  failed "the start without two changed the store: $(cat "$folder/metadata.json")"
[[ $(revisions) == "$(cat "$work/revisions-after-first")" ]] || failed "the start without two wrote a revision"
grep -q "two's own notes" "$folder/metadata.json" || failed "two's notes are gone: $(cat "$folder/metadata.json")"
echo "ok - with its web storage removed and two away, the window left two its record"
