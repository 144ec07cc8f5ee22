// The command palette's keystroke against the project table's, over the same 5,000 projects in
// the same load of the built page, read from one Chromium trace: each key's latency from the
// input to the frame that presents it, and the main thread's share (the key's events with the
// render they cause). The palette ranks every project on each key but renders only its first
// 40 options, so its ratio to the table's search keystroke should stay at or below 1.
// Usage: npm run build && node bench/palette_bench.mjs [--rounds N]

import assert from "node:assert/strict";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS, servePage } from "../tests/browser/support/browser.mjs";
import { installPage, inventory, QUERY, spans, TRACE_CATEGORIES } from "./page_table_bench.mjs";

const SIZE = 5000;
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(option("--rounds")) || 5;

/** The key latencies and the per-key handling that fall between a start and an end mark. */
function keysBetween(events, renderer, from, to) {
  const inside = (ts) => ts >= from && ts <= to;
  const latencies = spans(events, "EventLatency")
    .filter((span) => span.args?.event_latency?.event_type === "KEY_PRESSED" && inside(span.begin))
    .map((span) => (span.end - span.begin) / 1000);
  const dispatches = events.filter(
    (event) => event.name === "EventDispatch" && event.pid === renderer && inside(event.ts) && ["keydown", "keypress", "input", "keyup"].includes(event.args?.data?.type),
  );
  const keydowns = dispatches.filter((event) => event.args.data.type === "keydown").length;
  return { latencies, handling: keydowns > 0 ? dispatches.reduce((sum, event) => sum + event.dur / 1000, 0) / keydowns : NaN };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length === 0 ? NaN : sorted[Math.floor(sorted.length / 2)];
};
const mark = (page, name) => page.evaluate((text) => performance.mark(text), name);

const server = await servePage();
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
const samples = { table: { latencies: [], handling: [] }, palette: { latencies: [], handling: [] } };
try {
  const { commands, expected } = inventory(SIZE);
  for (let load = 0; load < rounds; load++) {
    const context = await browser.newContext({ viewport: { width: 1720, height: 1000 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    await installPage(page, commands);
    await page.goto(server.url);
    await page.waitForFunction(() => ["scan_builds", "fetch_all_repos"].every((cmd) => window.__VANTOREL_FAKE_SHELL__.pending(cmd).length === 1));
    await page.evaluate(() => {
      window.__VANTOREL_FAKE_SHELL__.release("scan_builds");
      window.__VANTOREL_FAKE_SHELL__.release("fetch_all_repos");
    });
    await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${SIZE} of ${SIZE}`);
    await page.waitForFunction(() => document.querySelector('[role="status"]') === null);
    await page.waitForTimeout(300);
    await browser.startTracing(page, { categories: TRACE_CATEGORIES });

    // The table's search, as its own benchmark types it.
    const field = page.getByPlaceholder("Filter projects…");
    await field.click();
    await mark(page, "table:start");
    await field.pressSequentially(QUERY, { delay: 40 });
    await mark(page, "table:end");
    await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${expected} of ${SIZE}`);
    await page.getByRole("button", { name: "Clear project filter" }).click();
    await page.waitForFunction((text) => document.querySelector("[data-project-count]")?.textContent === text, `${SIZE} of ${SIZE}`);
    await page.waitForTimeout(200);

    // The palette's project search over the same rows.
    await page.locator("#command-palette-button").click();
    const search = page.getByRole("combobox", { name: "Search projects" });
    await search.waitFor();
    await page.waitForTimeout(200);
    await mark(page, "palette:start");
    await search.pressSequentially(QUERY, { delay: 40 });
    await mark(page, "palette:end");
    await page.waitForFunction(() => document.querySelectorAll('[role="listbox"] [role="option"]').length > 0);
    const rendered = await page.locator('[role="listbox"] [role="option"]').count();
    assert.ok(rendered <= 40, `the palette renders at most 40 options, not ${rendered}`);
    await page.keyboard.press("Escape");

    const trace = JSON.parse((await browser.stopTracing()).toString());
    const events = trace.traceEvents ?? trace;
    const marks = events.filter((event) => event.cat === "blink.user_timing" && event.ph !== "e");
    const at = (name) => marks.find((candidate) => candidate.name === name)?.ts;
    const renderer = marks[0]?.pid;
    // The last key's frame may come after its end mark: a window of one second beyond it.
    for (const part of ["table", "palette"]) {
      const from = at(`${part}:start`);
      const to = at(`${part}:end`);
      assert.ok(from !== undefined && to !== undefined, `the trace holds the ${part} marks`);
      const found = keysBetween(events, renderer, from, to + 1_000_000);
      samples[part].latencies.push(...found.latencies);
      samples[part].handling.push(found.handling);
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
  console.log(`palette against table search, ${SIZE} projects, "${QUERY}" typed in each (${rounds} loads; ms, median)`);
  for (const [key, label] of [
    ["latencies", "keystroke to presented frame"],
    ["handling", "key events handled on the main thread"],
  ]) {
    const palette = samples.palette[key];
    const table = samples.table[key];
    assert.ok(palette.length > 0 && table.length > 0, `${key}: no samples in the trace`);
    console.log(
      `${label.padEnd(40)} palette ${median(palette).toFixed(1).padStart(7)}   table ${median(table).toFixed(1).padStart(7)}   ratio ${(median(palette) / median(table)).toFixed(2)}  (n=${palette.length}/${table.length})`,
    );
  }
  console.log("goal: ratio at most 1");
} finally {
  await browser.close();
  await server.close();
}
