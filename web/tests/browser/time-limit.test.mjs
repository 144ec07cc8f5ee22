// A test's waits end only with its time limit, and a test that reaches it says what it was still
// waiting for and the last value it read.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { describe } from "node:test";
import { promisify } from "node:util";
import { it, webDir } from "./support/browser.mjs";

// Long enough for a loaded machine to open the page and reach the state each test then waits
// beyond; the last value read must be that state, not what was there before it.
const FIXTURE_LIMIT_MS = 20_000;

describe("the time limit of a browser test", () => {
  it("ends its waits and reports what each awaited", async () => {
    const fixture = join(webDir, "tests", "browser", "support", "timeLimitFixture.mjs");
    // A runner of its own: without the variable by which this runner tells its files apart.
    const { NODE_TEST_CONTEXT: _runner, ...env } = process.env;
    const run = await promisify(execFile)(process.execPath, ["--test", "--test-reporter=tap", fixture], {
      env: { ...env, VANTOREL_FIXTURE_TIME_LIMIT: String(FIXTURE_LIMIT_MS) },
    }).then(
      () => assert.fail("the fixture's tests passed"),
      (failure) => failure,
    );
    const report = run.stdout;
    assert.equal(report.split(`error: 'test timed out after ${FIXTURE_LIMIT_MS}ms'`).length - 1, 2, report);
    assert.match(
      report,
      /# at the time limit: still waiting for the focus on getByRole\('textbox', \{ name: 'Name' \}\) to be 'focused'; the last value read was 'the focus is on button\.'/,
    );
    assert.match(report, /# at the time limit: locator\.waitFor: [^\n]*Call log:[^\n]*waiting for getByRole\('dialog', \{ name: 'Never' \}\)/);
  });
});
