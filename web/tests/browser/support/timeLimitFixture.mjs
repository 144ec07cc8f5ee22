// Two tests that reach their time limit, run by time-limit.test.mjs in a runner of their own: one
// in a poll, one in a browser wait.

import { before, describe } from "node:test";
import { focusReached, it, openSession, withSession } from "./browser.mjs";

const LIMIT = Number(process.env.VANTOREL_FIXTURE_TIME_LIMIT);

describe("tests that reach their time limit", () => {
  // The browser starts before the tests, so that their time goes to the waits alone.
  before(async () => (await openSession()).close());

  it(
    "waits for a focus that never comes",
    () =>
      withSession({}, async ({ page }) => {
        await page.setContent('<input aria-label="Name"><button>Save</button>');
        await page.getByRole("button", { name: "Save" }).focus();
        await focusReached(page.getByRole("textbox", { name: "Name" }));
      }),
    { timeLimit: LIMIT },
  );

  it(
    "waits for a dialog that never opens",
    () =>
      withSession({}, async ({ page }) => {
        await page.setContent("<p>No dialog</p>");
        await page.getByRole("dialog", { name: "Never" }).waitFor();
      }),
    { timeLimit: LIMIT },
  );
});
