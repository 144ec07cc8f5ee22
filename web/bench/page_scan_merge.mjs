// The page's merge of one changed folder into the scan it shows, in workspaces of thousands of
// folders: the time of one `mergeScanDelta` on the page's main thread. Each build is the page's
// source at a Git revision ("." is the working tree), bundled as the page is. Builds take turns
// round by round (rotated, so that none always goes first), each turn in a process of its own, so
// that no build's garbage or compiled code weighs on another's; a turn first merges unmeasured
// deltas, then measured ones, each into the scan the last one left, as the page does, with the
// scan and its deltas parsed from JSON as they come from the core. Printed per size: the mean and
// standard deviation per merge of each build, its 10th and 90th percentiles, and the ratio of its
// mean to the first build's.
// Usage: node bench/page_scan_merge.mjs [--sizes 5000,20000] [--rounds N] [REVISION...]
//        (the working tree alone when no revision is named)

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { entry } from "../tests/browser/support/fixtures.mjs";

const WARM_UP = 10;
const MEASURED = 25;

// A small seeded generator, so that every build merges the same deltas into the same scans.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

// Names as workspaces have them: mostly lower case, some capitalized, a few not ASCII.
const STEMS = ["app", "Api", "lib", "tool", "Service", "web", "cli", "Docs", "\u00e9cole", "data", "Infra", "\u9879\u76ee"];
const folderName = (index) => `${STEMS[index % STEMS.length]}-${(index * 7919) % 100003}${index % 5 === 0 ? "_wip" : ""}`;

// The core's order of two folders of one root: by the bytes of the lower-cased name, then by the
// name's own bytes.
const bytes = (text) => Buffer.from(text, "utf8");
const coreOrder = (a, b) =>
  Buffer.compare(bytes(a.folder.toLowerCase()), bytes(b.folder.toLowerCase())) || Buffer.compare(bytes(a.folder), bytes(b.folder));

// A full scan of SIZE folders over two roots, listed as the core lists it.
function fullScan(size) {
  const roots = [
    { id: "work", label: "Work", path: "/home/dev/work" },
    { id: "play", label: "Play", path: "/home/dev/play" },
  ];
  const entries = roots.flatMap((root, rootIndex) =>
    Array.from({ length: size / 2 }, (_, index) => {
      const folder = folderName(index * 2 + rootIndex);
      const remote = `https://github.com/octo/${folder}.git`;
      return entry(folder, { rootId: root.id, rootLabel: root.label, remote, remotes: [{ name: "origin", url: remote }], sourceSizeBytes: 1000 });
    }).sort(coreOrder),
  );
  return { roots, revision: "r1", entries, rootErrors: [], catalogChanged: false };
}

// One turn of one build: prints its measured times and whether its last merge listed the folders
// in the core's order.
async function turn(bundle, size, seed) {
  const { mergeScanDelta } = await import(pathToFileURL(bundle).href);
  const random = generator(seed);
  let scan = JSON.parse(JSON.stringify(fullScan(size)));
  const samples = [];
  for (let step = 0; step < WARM_UP + MEASURED; step += 1) {
    const changed = scan.entries[Math.floor(random() * scan.entries.length)];
    const delta = JSON.parse(
      JSON.stringify({ upserts: [{ ...changed, sourceSizeBytes: changed.sourceSizeBytes + 1 }], removed: [], catalogChanged: false }),
    );
    const began = performance.now();
    scan = mergeScanDelta(scan, delta);
    const took = performance.now() - began;
    if (step >= WARM_UP) samples.push(took);
  }
  const rootOf = new Map(scan.roots.map((root, index) => [root.id, index]));
  const inCoreOrder = scan.entries.every(
    (item, index) => index === 0 || (rootOf.get(scan.entries[index - 1].rootId) - rootOf.get(item.rootId) || coreOrder(scan.entries[index - 1], item)) < 0,
  );
  process.stdout.write(JSON.stringify({ samples, inCoreOrder }));
}

// The page's sources of a revision, bundled into one module with the merge as its export.
async function bundleMerge(repository, web, work, revision, index) {
  const { build } = await import("vite");
  let source = join(web, "src");
  if (revision !== ".") {
    const tree = join(work, `tree-${index}`);
    mkdirSync(tree);
    const archive = execFileSync("git", ["-C", repository, "archive", revision, "web/src"], { maxBuffer: 1 << 30 });
    execFileSync("tar", ["-x", "-C", tree], { input: archive });
    source = join(tree, "web", "src");
  }
  const output = await build({
    configFile: false,
    logLevel: "silent",
    root: source,
    build: { write: false, minify: true, lib: { entry: join(source, "views", "shell", "scanMerge.ts"), formats: ["es"], fileName: "merge" } },
  });
  const bundle = join(work, `merge-${index}.mjs`);
  writeFileSync(bundle, [output].flat()[0].output[0].code);
  return bundle;
}

function statistics(samples) {
  const mean = samples.reduce((sum, sample) => sum + sample, 0) / samples.length;
  const deviation = Math.sqrt(samples.reduce((sum, sample) => sum + (sample - mean) ** 2, 0) / samples.length);
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (fraction) => sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
  return { mean, deviation, p10: at(0.1), p90: at(0.9) };
}

async function main(args) {
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    if (at < 0) return fallback;
    const [value] = args.splice(at, 2).slice(1);
    return value;
  };
  const sizes = option("--sizes", "5000,20000").split(",").map(Number);
  const rounds = Number(option("--rounds", "10"));
  const revisions = args.length > 0 ? args : ["."];
  if (sizes.some((size) => !(size > 0)) || !(rounds > 0) || revisions.some((revision) => revision.startsWith("-"))) {
    console.error("usage: page_scan_merge.mjs [--sizes 5000,20000] [--rounds N] [REVISION...]");
    process.exit(2);
  }
  const script = fileURLToPath(import.meta.url);
  const web = resolve(dirname(script), "..");
  const repository = resolve(web, "..");
  const work = mkdtempSync(join(tmpdir(), "page-scan-merge-"));
  try {
    const bundles = [];
    for (const [index, revision] of revisions.entries()) bundles.push(await bundleMerge(repository, web, work, revision, index));
    for (const size of sizes) {
      const results = revisions.map(() => ({ samples: [], inCoreOrder: true }));
      for (let round = 0; round < rounds; round += 1) {
        for (let offset = 0; offset < revisions.length; offset += 1) {
          const which = (round + offset) % revisions.length;
          const answer = execFileSync(process.execPath, [script, "--turn", bundles[which], String(size), String(size + round)], {
            encoding: "utf8",
            maxBuffer: 1 << 30,
          });
          const { samples, inCoreOrder } = JSON.parse(answer);
          results[which].samples.push(...samples);
          results[which].inCoreOrder &&= inCoreOrder;
        }
      }
      console.log(`one upsert into ${size} folders, ${rounds} turns of ${MEASURED} merges per build:`);
      const first = statistics(results[0].samples).mean;
      const fixed = (value) => value.toFixed(3).padStart(8);
      for (const [index, revision] of revisions.entries()) {
        const { mean, deviation, p10, p90 } = statistics(results[index].samples);
        console.log(`  ${revision.padEnd(12)} mean ${fixed(mean)} ms  sd ${fixed(deviation)} ms  p10 ${fixed(p10)} ms  p90 ${fixed(p90)} ms  ratio ${(mean / first).toFixed(2)}`);
      }
      // Such a build's figures are those of another order (as before the page ordered as the core).
      for (const [index, revision] of revisions.entries()) {
        if (!results[index].inCoreOrder) console.log(`  ${revision} does not list the folders in the core's order`);
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const args = process.argv.slice(2);
if (args[0] === "--turn") await turn(args[1], Number(args[2]), Number(args[3]));
else await main(args);
