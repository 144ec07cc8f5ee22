#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side for a fixed time: the
# configuration reader and the app icon artwork gate (agent output and artwork text).
# Usage: tests/fuzz/run.sh [SECONDS]   (default 60)
# Seeds of the reader: every in.yaml of ../shared/testdata/yaml-test-suite/ when that corpus is
# present, plus our own seeds below; of the artwork gate: the hostile and broken outputs below.
# Exits non-zero when a fuzzer finds a crash, a leak or a hang.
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
art_seeds="$work/artwork-seeds"
art_corpus="$work/artwork-corpus"
mkdir -p "$art_seeds" "$art_corpus"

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

# Artwork seeds: one accepted icon, then one output per rule of the gate.
root='<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">'
body='<defs><linearGradient id="g"><stop offset="0" stop-color="#123"/></linearGradient></defs><rect width="9" height="9" fill="url(#g)"/>'
art() { printf '%s' "$2" >"$art_seeds/$1.txt"; }
art valid "$root$body</svg>"
art prose-fence "Here it is:
\`\`\`svg
$root<!-- glow --><defs><filter id=\"f\"><feGaussianBlur/></filter></defs><g filter=\"url(#f)\">$body</g></svg>
\`\`\`"
art script "$root<script>alert(1)</script></svg>"
art foreign-object "$root<foreignObject/></svg>"
art use-href "$root<use href=\"https://example.com/a.svg#x\"/></svg>"
art image-href "$root<image xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"file:///etc/passwd\"/></svg>"
art url-https "$root<rect fill=\"url(https://example.com/x)\"/></svg>"
art url-forms "$root<rect fill=\"URL( '#a' )\" stroke=\"url(#a.b)\"/><g id=\"murl(x)\"/></svg>"
art amp "$root<g id=\"a&amp;b&#60;\"/></svg>"
art doctype-bomb "<!DOCTYPE svg [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>$root<g id=\"&b;\"/></svg>"
art xml-space "<svg xml:space=\"preserve\" width=\"1024\" height=\"1024\" viewBox=\"0,0,1024,1024\"></svg>"
art elements-513 "$root$(printf '<g/>%.0s' $(seq 512))</svg>"
art nodes-2049 "$root$(printf '<g/> %.0s' $(seq 1025))</svg>"
art width-px "<svg width=\"1024px\" height=\"1.024e3\" viewBox=\"0 0 1024\"></svg>"
art size-300k "$root$(head -c 307200 /dev/zero | tr '\0' ' ')</svg>"
art no-svg "I could not draw an icon."
art two-svgs "$root</svg> and $root</svg>"
art unterminated-comment "$root</svg><!-- end"
art not-utf8 "$root</svg>$(printf '\xff\xfe')"
art text-pi-comment "$root<g>hi</g><?pi x?><![CDATA[c]]></svg>"
art attributes "$root<rect ONCLICK=\"x()\" Style=\"a\" class=\"c\" r=\"1\" id=\"$(printf '\302\205')\"/><x:g xmlns:x=\"urn:x\"/></svg>"
art paths "$root<path d=\"M0 0$(printf 'L1 1%.0s' $(seq 5001))\"/><polygon points=\"$(printf '1,%.0s' $(seq 5001))\"/></svg>"
art closing-first "</svg>
$root"
art open-close "$root</svg "

# A hang is a run over 10 s; leaks are reported by the address sanitizer at exit. The targets run
# side by side, one core each.
run_target() {
  local name="$1" corpus_dir="$2" seed_dir="$3" max_len="$4"
  "$build/$name" "$corpus_dir" "$seed_dir" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=10 -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/$name-" \
    >"$work/$name.log" 2>&1
}
run_target project_config_fuzz "$corpus" "$seeds" 65536 & reader=$!
run_target artwork_fuzz "$art_corpus" "$art_seeds" 600000 & gate=$!
status=0
wait "$reader" || status=$?
wait "$gate" || status=$?
for name in project_config_fuzz artwork_fuzz; do
  echo "== $name"
  tail -20 "$work/$name.log"
done
if [ "$status" -ne 0 ]; then
  mkdir -p "$build/artifacts"
  cp "$work"/*crash-* "$work"/*leak-* "$work"/*timeout-* "$work"/*oom-* "$build/artifacts/" 2>/dev/null || true
  echo "fuzzing found a fault (exit $status); inputs kept in $build/artifacts" >&2
  exit "$status"
fi
echo "fuzzing: no crash, leak or hang in ${seconds}s"
