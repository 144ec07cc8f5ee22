#!/usr/bin/env bash
# Builds the configuration reader's libFuzzer target with clang and runs it for a fixed time.
# Usage: tests/fuzz/run.sh [SECONDS]   (default 60)
# Seeds: every in.yaml of ../shared/testdata/yaml-test-suite/ when that corpus is present, plus our
# own seeds below. Exits non-zero when the fuzzer finds a crash, a leak or a hang.
set -euo pipefail
seconds="${1:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
mkdir -p "$build"
suite="$root/../shared/testdata/yaml-test-suite"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 || {
  cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${FUZZ_JOBS:-3}" >"$build/build.log" 2>&1 || {
  tail -50 "$build/build.log"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seeds="$work/seeds"
corpus="$work/corpus"
mkdir -p "$seeds" "$corpus"

if [ -d "$suite" ]; then
  n=0
  for file in "$suite"/*/in.yaml "$suite"/*/*/in.yaml; do
    [ -f "$file" ] || continue
    n=$((n + 1))
    cp "$file" "$seeds/suite-$n.yaml"
  done
  echo "seeds: $n files from yaml-test-suite"
else
  echo "skipped: corpus not present ($suite)"
fi

seed() { printf '%b' "$2" >"$seeds/own-$1.yaml"; }
seed empty ''
seed minimal 'schemaVersion: 1\n'
seed bom-crlf '\xef\xbb\xbfschemaVersion: 0x2\r\ngroup:\r\n  id: my-app\r\n  label: App\r\n  role: parent\r\n'
seed full 'schemaVersion: 3\nicon: public/logo.png\ndefaults:\n  category: Tools\n  role: cli\n  priority: 3\n  tags: [Web, web, "  WEB  "]\n  pillars:\n    - speed\ngroup: {id: a.b-c_d, label: A, role: component, component: UI, order: 9999}\ncommands:\n  - name: Build\n    argv: [make, "-j4"]\n  - name: Deploy\n    argv: [./deploy.sh, ""]\n    destructive: true\n'
seed refused 'schemaVersion: !!int 1\ndefaults: &d {role: x}\ngroup: *d\n<<: {}\n---\n'
seed faults "schemaVersion: '1'\nschemaVersion: 01\nunknown: [\n"
seed group-edit 'schemaVersion: 1 # v\r\n# lead\r\ngroup: {id: a, label: A, role: parent}\r\n# tail\r\n... # end\r\n'
seed icon-edit "schemaVersion: 2\n\"icon\":   old#x.png   # keep\ndefaults:\n  category: 'a: b # c'\n"
seed nested 'schemaVersion: 3\ncommands:\n  - name: |\n      multi\n    argv: >\n      folded\n  - {name: x, argv: [[a]], destructive: yes}\n'

# A hang is a run over 10 s; leaks are reported by the address sanitizer at exit.
"$build/project_config_fuzz" "$corpus" "$seeds" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -timeout=10 -max_len=65536 -print_final_stats=1 -artifact_prefix="$work/" \
  >"$work/fuzz.log" 2>&1 && status=0 || status=$?
tail -20 "$work/fuzz.log"
if [ "$status" -ne 0 ]; then
  mkdir -p "$build/artifacts"
  cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$build/artifacts/" 2>/dev/null || true
  echo "fuzzing found a fault (exit $status); inputs kept in $build/artifacts" >&2
  exit "$status"
fi
echo "fuzzing: no crash, leak or hang in ${seconds}s"
