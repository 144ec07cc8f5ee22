// The built page in a real browser, served under the real policy, talking to a
// fake shell through the same bridge the desktop window provides.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { startImageServer } from "./pageServer.mjs";
import { it, LAUNCH_TOKEN as TOKEN, openSession, servePage } from "./support/browser.mjs";
import { startupCommands } from "./support/fixtures.mjs";

let pageServer;
let imageServer;

before(async () => {
  pageServer = await servePage();
  imageServer = await startImageServer();
});

after(async () => {
  await pageServer?.close();
  await imageServer?.close();
});

const openPage = (os) => openSession({ os, commands: startupCommands() });

async function load(session) {
  await session.page.goto(pageServer.url);
  await session.page.locator("#root header").waitFor();
  // Let the mount-time window reads and subscriptions settle.
  await session.page.waitForLoadState("networkidle");
}

const windowButtonLabels = (page) =>
  page
    .locator('header button[aria-label$=" window"]')
    .evaluateAll((buttons) => buttons.map((button) => button.getAttribute("aria-label")));

const background = (page, selector) =>
  page.evaluate((target) => getComputedStyle(document.querySelector(target)).backgroundColor, selector);

describe("the built page under the shell's policy", () => {
  it("loads with a fresh nonce per load, styled, without a policy violation and without window buttons on linux", async () => {
    const session = await openPage("linux");
    try {
      await load(session);
      const firstNonce = pageServer.loads.at(-1).nonce;
      const styleNonces = await session.page.evaluate(() =>
        [...document.querySelectorAll("style[data-emotion]")].map((element) => element.nonce),
      );
      assert.ok(styleNonces.length > 0, "emotion created no style element");
      assert.deepEqual(new Set(styleNonces), new Set([firstNonce]));
      assert.equal(await background(session.page, "header"), "rgb(13, 13, 13)");
      assert.equal(await background(session.page, "body"), "rgb(9, 9, 9)");
      assert.deepEqual(await windowButtonLabels(session.page), []);
      assert.deepEqual(await session.violations(), []);

      await load(session);
      assert.notEqual(pageServer.loads.at(-1).nonce, firstNonce);
      assert.equal(await background(session.page, "header"), "rgb(13, 13, 13)");
      assert.deepEqual(await session.violations(), []);
      assert.deepEqual(session.problems, []);
      // No window buttons: nothing minimizes, maximizes or closes the window.
      assert.deepEqual(
        (await session.calls()).filter((call) =>
          ["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"].includes(call.cmd),
        ),
        [],
      );
    } finally {
      await session.close();
    }
  });

  it("blocks an image from a host the policy does not list and shows a data: image", async () => {
    const session = await openPage("linux");
    try {
      await load(session);
      const results = await session.page.evaluate(
        async ({ remote, inline }) => {
          const show = (src) =>
            new Promise((resolve) => {
              const image = new Image();
              image.onload = () => resolve({ loaded: true, width: image.naturalWidth });
              image.onerror = () => resolve({ loaded: false });
              image.src = src;
              document.body.append(image);
            });
          return { remote: await show(remote), inline: await show(inline) };
        },
        { remote: `${imageServer.origin}/pixel.png`, inline: `data:image/png;base64,${imageServer.pixelBase64}` },
      );
      assert.deepEqual(results, { remote: { loaded: false }, inline: { loaded: true, width: 1 } });
      assert.deepEqual(imageServer.requests, []);
      assert.deepEqual(await session.violations(), [
        { directive: "img-src", blocked: `${imageServer.origin}/pixel.png` },
      ]);
    } finally {
      await session.close();
    }
  });

  it("draws the window buttons on windows and closes the window through the bridge", async () => {
    const session = await openPage("windows");
    try {
      await load(session);
      assert.deepEqual(await windowButtonLabels(session.page), ["Minimize window", "Maximize window", "Close window"]);

      const close = session.page.getByRole("button", { name: "Close window" });
      await close.hover();
      assert.equal(await close.evaluate((button) => getComputedStyle(button).backgroundColor), "rgb(196, 43, 28)");
      await close.click();
      await session.page.waitForFunction(() => window.__VANTOREL_FAKE_SHELL__.state.closed);

      const calls = await session.calls();
      assert.deepEqual(
        calls.filter((call) => call.cmd === "plugin:window|close"),
        [{ token: TOKEN, cmd: "plugin:window|close", args: {} }],
      );
      assert.ok(calls.every((call) => call.token === TOKEN));
      assert.deepEqual(await session.violations(), []);
      assert.deepEqual(session.problems, []);
    } finally {
      await session.close();
    }
  });
});
