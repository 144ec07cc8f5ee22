// How fast the project table answers at 5,000 rows, against the same page at 50 rows in the
// same run, read from a Chromium trace of the built page under the shell's policy:
//   keystroke  a key in the search field to the frame that presents it (goal: under 16 ms), and
//              the main thread's share of it: the key's events with the render they cause
//   filter     the debounce applying the search to the frame that shows the narrowed rows
//   first      the scan and inventory answers to the first frame with rows
// Usage: npm run build && node bench/page_table_bench.mjs [--rounds N] [--dist DIR]

import assert from "node:assert/strict";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, configPath, LAUNCH_TOKEN, servePage, webDir } from "../tests/browser/support/browser.mjs";
import { startPageServer } from "../tests/browser/pageServer.mjs";
import { entry, metadataStore, repo, scanResult, signedInCommands } from "../tests/browser/support/fixtures.mjs";

const LOGIN = "octo";
const LARGE = 5000;
const FLOOR = 50;
export const QUERY = "app-1";
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 5;
/** Another build to measure (say, a variant built with --outDir), instead of dist/. */
const distDir = option("--dist");
// Enough for timers, marks, input latency and frame reports; the heavier categories slow the
// page under measurement.
export const TRACE_CATEGORIES = ["devtools.timeline", "blink.user_timing", "benchmark"];

const TAGS = ["api", "cli", "web", "infra", "docs"].map((label, order) => ({
  id: `tag-${label}`,
  label,
  color: ["#3987e5", "#199e70", "#c98500", "#9085e9", "#e66767"][order],
  description: "",
  order,
}));
const CATEGORIES = ["Product", "Library", "Tooling"].map((label, order) => ({ id: `cat-${order}`, label, color: "#d95926", description: "", order }));

/**
 * Half the rows are matched pairs (a repository and its local folder, in groups of ten with a
 * parent and nine components), a quarter repositories only, a quarter folders only; every
 * matched row carries tags and a category.
 */
export function inventory(total) {
  const pairs = total / 2;
  const repos = [];
  const entries = [];
  const store = metadataStore({ tags: TAGS, categories: CATEGORIES });
  for (let index = 0; index < pairs; index++) {
    const name = `app-${index}`;
    const groupId = `suite-${Math.floor(index / 10)}`;
    repos.push(repo(name, { language: ["TypeScript", "Go", "Rust"][index % 3], languageColor: "#3178c6", stargazerCount: index % 7, pushedAt: new Date(Date.UTC(2026, 0, 1) - index * 3_600_000).toISOString(), diskUsage: 100 + index }));
    entries.push(
      entry(name, {
        remote: `https://github.com/${LOGIN}/${name}.git`,
        remotes: [{ name: "origin", url: `https://github.com/${LOGIN}/${name}.git` }],
        gitHealth: { branch: "main", upstream: "origin/main", ahead: index % 5 === 0 ? 1 : 0, behind: 0, dirty: index % 4 === 0, detached: false, unborn: false, error: null },
        projectConfig: {
          state: "loaded",
          source: ".vantorel.yaml",
          schemaVersion: 3,
          defaults: null,
          group: { id: groupId, label: `Suite ${Math.floor(index / 10)}`, role: index % 10 === 0 ? "parent" : "component", component: index % 10 === 0 ? null : `Part ${index % 10}`, order: index % 10 },
          commands: [],
          iconDataUrl: null,
          fingerprint: `fingerprint-${index}`,
          issues: [],
        },
      }),
    );
    store.projects[`github:${LOGIN}/${name}`] = {
      categoryId: CATEGORIES[index % 3].id,
      tagIds: TAGS.filter((_, tag) => (index + tag) % 3 === 0).map((tag) => tag.id),
      roleId: null,
      priority: (index % 5) + 1,
      pillarIds: [],
      notes: "",
      resources: [],
    };
  }
  const repositoriesOnly = Math.floor((total - pairs) / 2);
  for (let index = 0; index < repositoriesOnly; index++) {
    repos.push(repo(`remote-${index}`, { isPrivate: index % 2 === 0, description: `Repository ${index}` }));
  }
  for (let index = 0; index < total - pairs - repositoriesOnly; index++) {
    const git = index % 3 !== 0;
    entries.push(entry(`folder-${index}`, { isGit: git, ...(git ? {} : { gitHealth: null }), sourceSizeBytes: 4096 * index }));
  }
  const expected = [...repos.map((summary) => summary.name), ...entries.filter((local) => local.folder.startsWith("folder-")).map((local) => local.folder)].filter((name) =>
    name.includes(QUERY),
  ).length;
  return { commands: signedInCommands(LOGIN, repos, { scan_builds: scanResult(entries), load_project_metadata: store }), expected };
}

const fakeBridgePath = join(webDir, "src", "shell", "fake-bridge.js");

export function installPage(page, commands) {
  const options = { token: LAUNCH_TOKEN, os: "linux", commands, failures: {}, hold: ["scan_builds", "fetch_all_repos"] };
  return Promise.all([
    page.addInitScript({ content: `globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ = ${JSON.stringify(options)};` }),
    page.addInitScript({ path: fakeBridgePath }),
    // Marks in the trace: the first laid-out row, and each change of the count text.
    page.addInitScript(() => {
      new MutationObserver(() => {
        if (!window.__firstRows && document.querySelector("tbody tr[data-project-row-key]")) {
          window.__firstRows = true;
          performance.mark("rows");
        }
        const count = document.querySelector("[data-project-count]")?.textContent ?? null;
        if (count !== window.__count) {
          window.__count = count;
          performance.mark(`count:${count}`);
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    }),
  ]);
}

/** Async trace spans of one name, paired by id within their process: [{ begin, end, args }]. */
export function spans(events, name) {
  const open = new Map();
  const found = [];
  for (const event of events) {
    if (event.name !== name || !event.id2) continue;
    const key = `${event.pid}:${event.id2.local ?? event.id2.global}`;
    if (event.ph === "b") open.set(key, event);
    else if (event.ph === "e" && open.has(key)) {
      const begin = open.get(key);
      open.delete(key);
      found.push({ pid: event.pid, begin: begin.ts, end: event.ts, args: begin.args });
    }
  }
  return found;
}

export function analyse(events) {
  const marks = events.filter((event) => event.cat === "blink.user_timing" && event.ph !== "e");
  const renderer = marks[0]?.pid;
  const presented = spans(events, "PipelineReporter")
    .filter((span) => span.pid === renderer && /PRESENTED/.test(span.args?.frame_reporter?.state ?? span.args?.chrome_frame_reporter?.state ?? ""))
    .map((span) => span.end)
    .sort((a, b) => a - b);
  const nextFrame = (ts) => presented.find((end) => end >= ts);
  const keys = spans(events, "EventLatency")
    .filter((span) => span.args?.event_latency?.event_type === "KEY_PRESSED")
    .map((span) => (span.end - span.begin) / 1000);
  const firings = events.filter((event) => event.name === "TimerFire" && event.ph === "X");
  const installs = new Map(
    events
      .filter((event) => event.name === "TimerInstall" && event.args?.data?.timeout === 150)
      .map((event) => [event.args.data.timerId, event]),
  );
  const markAt = (name) => marks.find((mark) => mark.name === name)?.ts;
  // React renders a discrete input's update before the event's dispatch ends.
  const inputs = events
    .filter((event) => event.name === "EventDispatch" && event.pid === renderer && ["keydown", "keypress", "input", "keyup"].includes(event.args?.data?.type))
    .reduce((sum, event) => sum + event.dur / 1000, 0);
  const keyCount = events.filter((event) => event.name === "EventDispatch" && event.pid === renderer && event.args?.data?.type === "keydown").length;
  return { nextFrame, keys, firings, installs, markAt, marks, handling: keyCount > 0 ? inputs / keyCount : NaN };
}

function subject(size) {
  return { size, ...inventory(size), samples: { keystroke: [], handling: [], filter: [], first: [] } };
}

/** One load of the page with its searches; the two sizes take turns, so a change in the machine's load falls on both. */
async function measureLoad(browser, server, { size, commands, expected, samples }) {
  const context = await browser.newContext({ viewport: { width: 1720, height: 1000 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await installPage(page, commands);
  await page.goto(server.url);
  await page.waitForFunction(() => ["scan_builds", "fetch_all_repos"].every((cmd) => window.__VANTOREL_FAKE_SHELL__.pending(cmd).length === 1));
  await page.waitForFunction(() => window.__VANTOREL_FAKE_SHELL__.listening("local-fs-changed"));
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  await page.evaluate(() => {
    performance.mark("answers");
    window.__VANTOREL_FAKE_SHELL__.release("scan_builds");
    window.__VANTOREL_FAKE_SHELL__.release("fetch_all_repos");
  });
  await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${size} of ${size}`);
  const field = page.getByPlaceholder("Filter projects…");
  await page.waitForTimeout(300);
  for (let round = 0; round < rounds; round++) {
    await field.click();
    await field.pressSequentially(QUERY, { delay: 40 });
    await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${expected} of ${size}`);
    await page.waitForTimeout(200);
    await page.getByRole("button", { name: "Clear project filter" }).click();
    await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${size} of ${size}`);
    await page.waitForTimeout(200);
  }
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const { nextFrame, keys, firings, installs, markAt, marks, handling } = analyse(trace.traceEvents ?? trace);
  samples.handling.push(handling);
  assert.deepEqual(problems, []);

  const answered = markAt("answers");
  const rows = markAt("rows");
  assert.ok(answered !== undefined && rows !== undefined, "the trace holds the answer and row marks");
  samples.first.push((nextFrame(rows) - answered) / 1000);
  samples.keystroke.push(...keys);
  // Each narrowing: the debounce timer that fired last before the narrowed count appeared.
  for (const mark of marks.filter((candidate) => candidate.name === `count:${expected} of ${size}`)) {
    const fired = firings.filter((event) => installs.has(event.args?.data?.timerId) && event.ts <= mark.ts).at(-1);
    if (fired) samples.filter.push((nextFrame(mark.ts) - fired.ts) / 1000);
  }
  await context.close();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};
const max = (values) => Math.max(...values);

async function main() {
  const server = distDir ? await startPageServer({ distDir, configPath }) : await servePage();
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
  try {
    const floor = subject(FLOOR);
    const large = subject(LARGE);
    for (let load = 0; load < rounds; load++) {
      await measureLoad(browser, server, floor);
      await measureLoad(browser, server, large);
    }
    console.log(`project table, ${LARGE} rows against ${FLOOR} rows (${rounds} loads, ${rounds} searches each; ms, median / max)`);
    for (const [key, label] of [
      ["keystroke", "search keystroke to presented frame"],
      ["handling", "key events handled on the main thread"],
      ["filter", "debounced filter to narrowed frame"],
      ["first", "answers to first frame with rows"],
    ]) {
      const a = large.samples[key];
      const b = floor.samples[key];
      assert.ok(a.length > 0 && b.length > 0, `${key}: no samples in the trace`);
      const ratio = median(a) / median(b);
      console.log(
        `${label.padEnd(40)} ${median(a).toFixed(1).padStart(7)} / ${max(a).toFixed(1).padStart(7)}   floor ${median(b).toFixed(1).padStart(6)} / ${max(b).toFixed(1).padStart(6)}   ratio ${ratio.toFixed(2)}  (n=${a.length}/${b.length})`,
      );
    }
    console.log(`narrowed to ${large.expected} of ${LARGE} and ${floor.expected} of ${FLOOR} rows; keystroke goal: under 16 ms at ${LARGE} rows`);
  } finally {
    await browser.close();
    await server.close();
  }
}

// Imported by the palette benchmark for its inventory and trace reading; run only when started.
if (import.meta.url === pathToFileURL(resolve(process.argv[1])).href) await main();
