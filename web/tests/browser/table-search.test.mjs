// The project filter typed key by key in the built page while the main thread is busy: the field
// hands its text to the table 150 ms after the last key, and a key typed after that hand-on but
// before the table has rendered it must stay in the field, with the table ending filtered by what
// the field shows.
//
// The busy thread is made on purpose, so that the race happens on every run and not only on a
// loaded machine: after the last key of a chunk, the next 150 ms timer the page sets, the field's
// wait, holds the thread right after its callback, in the same task, until the next key waits.
// The hold says it has begun on the console, which reaches the test while the thread is busy, and
// only then is the next chunk typed, however late the timer fired or however slow the machine is
// to send the key. The callback has handed the text on and left the table's render queued behind
// it, and Chromium runs waiting input ahead of other work, so the next chunk's first key reaches
// the field before that render, whose text then comes back as the field's `value` after the newer
// key.

import assert from "node:assert/strict";
import { describe } from "node:test";
import { it, busyLabel, eventually, focusReached, openServedTable, servePageForFile, shownProjects, withSession } from "./support/browser.mjs";
import { entry, scanResult, startupCommands } from "./support/fixtures.mjs";

const VIEWPORT = { width: 1720, height: 1000 };
const PLACEHOLDER = "Filter projects…";
// The field waits this long after the last key before it hands its text on.
const HAND_ON_MS = 150;
// At most; the hold ends as soon as the next key waits.
const HOLD_MS = 5000;
// What the hold writes on the console as it begins.
const HOLD_BEGINS = "search race: the hold begins";

const FOLDERS = Array.from({ length: 120 }, (_, index) => `r${String(index + 1).padStart(3, "0")}`);
const folders = (from, to) => FOLDERS.slice(from - 1, to);
// The texts typed here are found only in folder names (no repositories, metadata or descriptions).
const matching = (text) => FOLDERS.filter((name) => name.includes(text)).length;

const served = servePageForFile();

/**
 * Watches the field's typed keys and the table's count in one ordered log, and after the last key
 * of every chunk but the last sets the hold described above.
 */
function watchAndHold({ placeholder, holdAfterKeys, handOnMs, holdMs, holdBegins }) {
  const log = [];
  window.__searchRace = log;
  const count = () => document.querySelector("[data-project-count]")?.textContent ?? null;
  let shown = count();
  new MutationObserver(() => {
    if (count() !== shown) {
      shown = count();
      log.push(["count", shown]);
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  let armed = false;
  const setTimer = window.setTimeout;
  window.setTimeout = (callback, ms, ...args) => {
    if (!armed || ms !== handOnMs || typeof callback !== "function") return setTimer(callback, ms, ...args);
    return setTimer(() => {
      armed = false;
      callback(...args);
      log.push(["held"]);
      console.log(holdBegins);
      // The cap only bounds a key that never comes.
      const end = performance.now() + holdMs;
      const inputWaits = () => navigator.scheduling?.isInputPending?.() ?? false;
      while (performance.now() < end && !inputWaits());
    }, ms);
  };
  let keys = 0;
  // Capturing at the document comes before the page's own handling of the key, which sets the
  // field's timer.
  document.addEventListener(
    "input",
    (event) => {
      if (!event.isTrusted || event.target.placeholder !== placeholder) return;
      keys += 1;
      log.push(["key", event.target.value]);
      if (holdAfterKeys.includes(keys)) armed = true;
    },
    { capture: true },
  );
}

// Until the hold has begun, or the table already filters by the field's text: a field that lost
// the chunk's key hands nothing on, so no hold comes, and the assertions below then say so.
// Checks of the table wait while the hold keeps the page busy, so the hold wins whenever it comes.
async function holdOrSettled(held, settled) {
  let stop = false;
  const polled = (async () => {
    while (!stop && !(await settled()));
  })();
  await Promise.race([held, polled]);
  stop = true;
}

async function typeChunk(page, chunk) {
  for (const key of chunk) await page.keyboard.press(key === "\b" ? "Backspace" : key);
}

// Each chunk after the first starts while the table still owes the render of the text before it;
// "\b" is Backspace.
const cases = [
  { name: "a key typed after the hand-on of the text before it", chunks: ["r0", "1"], shows: "r01", rows: folders(10, 19) },
  { name: "a key typed in each of two hand-ons in a row", chunks: ["r0", "0", "5"], shows: "r005", rows: ["r005"] },
  { name: "a Backspace typed after the hand-on", chunks: ["r0111", "\b"], shows: "r011", rows: ["r011"] },
  { name: "two keys typed after the hand-on, the first before the table answers", chunks: ["r1", "12"], shows: "r112", rows: ["r112"] },
];

describe("the project filter while the main thread is busy", () => {
  for (const { name, chunks, shows, rows } of cases) {
    it(`keeps ${name}, and the table filters by the field's text`, async () => {
      const commands = startupCommands({ scan_builds: scanResult(FOLDERS.map((folder) => entry(folder, { isGit: false, gitHealth: null }))) });
      await withSession({ commands }, async (session) => {
        const { page } = session;
        await openServedTable(session, served.server.url, VIEWPORT);
        await eventually(() => busyLabel(page), null, { awaited: "the end of the busy indicator" });
        const count = page.locator("[data-project-count]");
        await eventually(() => count.innerText(), "120 of 120");

        const holdAfterKeys = chunks.slice(0, -1).map((_, index) => chunks.slice(0, index + 1).join("").length);
        await page.evaluate(watchAndHold, {
          placeholder: PLACEHOLDER,
          holdAfterKeys,
          handOnMs: HAND_ON_MS,
          holdMs: HOLD_MS,
          holdBegins: HOLD_BEGINS,
        });
        const field = page.getByPlaceholder(PLACEHOLDER);
        await field.focus();
        await focusReached(field);
        // Settled once the table filters by what the field shows; with a lost key that happens
        // too, on the shorter text.
        const agreement = async () => {
          const text = await field.inputValue();
          return (await count.innerText()) === `${matching(text)} of 120`;
        };
        for (const [index, chunk] of chunks.entries()) {
          const last = index === chunks.length - 1;
          // Waited for without a limit of its own: the test's limit bounds it.
          const held = last ? null : page.waitForEvent("console", { predicate: (message) => message.text() === HOLD_BEGINS, timeout: 0 });
          await typeChunk(page, chunk);
          if (held) await holdOrSettled(held, agreement);
        }
        await eventually(agreement, true, { awaited: "the table filtered by the field's text" });
        assert.equal(await field.inputValue(), shows, "the field keeps every key typed");
        assert.deepEqual(await shownProjects(page), rows);
        assert.equal(await count.innerText(), `${rows.length} of 120`);

        // The race did happen: at every hold the table answered the text handed on only after
        // the next key.
        const log = await page.evaluate(() => window.__searchRace);
        const holds = log.flatMap((event, at) => (event[0] === "held" ? [at] : []));
        assert.equal(holds.length, chunks.length - 1, `holds in ${JSON.stringify(log)}`);
        for (const at of holds) {
          const handedOn = log.slice(0, at).findLast((event) => event[0] === "key")[1];
          const after = log.slice(at + 1);
          const nextKey = after.findIndex((event) => event[0] === "key");
          const answer = after.findIndex((event) => event[0] === "count" && event[1] === `${matching(handedOn)} of 120`);
          assert.ok(nextKey >= 0 && answer > nextKey, `the table's answer to "${handedOn}" after the next key in ${JSON.stringify(log)}`);
        }
      });
    });
  }
});
