// A test's waits end only with its time limit, and a test that reaches it says what it was still
// waiting for and the last value it read.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { describe } from "node:test";
import { promisify } from "node:util";
import { it, webDir } from "./support/browser.mjs";

describe("the time limit of a browser test", () => {
  it("ends its waits and reports what each awaited", async () => {
    const fixture = join(webDir, "tests", "browser", "support", "timeLimitFixture.mjs");
    // A runner of its own: without the variable by which this runner tells its files apart.
    const { NODE_TEST_CONTEXT: _runner, ...env } = process.env;
    const run = await promisify(execFile)(process.execPath, ["--test", "--test-reporter=tap", fixture], {
      env: { ...env, VANTOREL_FIXTURE_TIME_LIMIT: "4000" },
    }).then(
      () => assert.fail("the fixture's tests passed"),
      (failure) => failure,
    );
    const report = run.stdout;
    assert.equal((report.match(/error: 'test timed out after 4000ms'/g) ?? []).length, 2, report);
    assert.match(
      report,
      /# at the time limit: still waiting for the focus on getByRole\('textbox', \{ name: 'Name' \}\) to be 'focused'; the last value read was 'the focus is on button\.'/,
    );
    assert.match(report, /# at the time limit: locator\.waitFor: [^\n]*Call log:[^\n]*waiting for getByRole\('dialog', \{ name: 'Never' \}\)/);
  });
});
