// The project table in the built page, in Chromium under the shell's policy, fed through the
// fake shell: selection, cell chips and filters, saved views and their storage, colours drawn
// from outside data, the virtualised body and the window widening.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, withSession, servePage } from "./support/browser.mjs";
import { entry, metadataStore, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const PREFERENCES_KEY = `vantorel.table-preferences.v1.${LOGIN}`;
const VIEWPORT = { width: 1720, height: 1000 };

let server;
before(async () => {
  server = await servePage();
});
after(async () => {
  await server?.close();
});

/** A branch with an upstream, changed by `overrides`. */
const clean = (overrides = {}) => ({ ...entry("any").gitHealth, upstream: "origin/main", ...overrides });

const definition = (id, label, color = "#3987e5") => ({ id, label, color, description: "", order: 0 });
const metadata = (overrides) => ({ categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [], ...overrides });

async function openTable(session) {
  await session.page.setViewportSize(VIEWPORT);
  await session.page.goto(server.url);
  await session.page.locator("tbody tr[data-project-row-key]").first().waitFor();
}

/** The names of the rows the body shows, in order. */
const shownRows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("tbody tr[data-project-row-key] input[type=checkbox]")].map((input) =>
      input.getAttribute("aria-label").slice("Select ".length),
    ),
  );

const countText = (page) => page.locator("[data-project-count]").innerText();
const select = (page, name) => page.getByRole("checkbox", { name: `Select ${name}`, exact: true }).check();

async function search(page, text) {
  const field = page.getByPlaceholder("Filter projects…");
  await field.fill(text);
  await field.press("Enter");
}

const storedPreferences = async (session) => JSON.parse((await session.storageItem(PREFERENCES_KEY)) ?? "null");

describe("selection", () => {
  it("stays through filtering, is counted, and the bulk bar acts on every selected repository", async () => {
    const repos = ["alpha", "beta", "gamma"].map((name) => repo(name));
    await withSession({ commands: signedInCommands(LOGIN, repos, { set_archived: null }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      await select(page, "alpha");
      await select(page, "beta");
      await search(page, "gamma");
      await page.waitForFunction(() => document.querySelectorAll("tbody tr[data-project-row-key]").length === 1);
      assert.deepEqual(await shownRows(page), ["gamma"]);
      assert.equal(await page.getByText("2 selected").count(), 1);
      await page.getByRole("button", { name: "Archive", exact: true }).click();
      await session.waitForCalls("set_archived", 2);
      const archived = (await session.calls()).filter((call) => call.cmd === "set_archived").map((call) => call.args.request);
      assert.deepEqual(
        archived.map(({ name, archived: flag }) => [name, flag]),
        [
          ["alpha", true],
          ["beta", true],
        ],
      );
    });
  });

  it("keeps a local folder selected when a rescan matches it to its repository", async () => {
    const before = scanResult([entry("site-local", { remote: null })]);
    const after = scanResult([entry("site-local", { remote: "https://github.com/octo/site.git", remotes: [{ name: "origin", url: "https://github.com/octo/site.git" }] })]);
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site"), repo("other")]),
        setup: ([first, second]) => window.__VANTOREL_FAKE_SHELL__.handle("scan_builds", (_, n) => (n === 0 ? first : second)),
        setupArg: [before, after],
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        assert.deepEqual((await shownRows(page)).sort(), ["other", "site", "site-local"]);
        await select(page, "site-local");
        await session.waitForListener("local-fs-changed");
        await session.fake.emit("local-fs-changed", { generation: 1, changes: [], fullRescan: true });
        await page.waitForFunction(() => document.querySelectorAll("tbody tr[data-project-row-key]").length === 2);
        assert.equal(await page.getByRole("checkbox", { name: "Select site", exact: true }).isChecked(), true);
        assert.equal(await page.getByRole("checkbox", { name: "Select other", exact: true }).isChecked(), false);
        assert.equal(await page.getByText("1 selected").count(), 1);
      },
    );
  });

  it("selects every laid-out row from the header, also those the virtualised body has not mounted", async () => {
    const repos = Array.from({ length: 600 }, (_, index) => repo(`repo-${String(index).padStart(3, "0")}`));
    await withSession({ commands: signedInCommands(LOGIN, repos) }, async (session) => {
      const { page } = session;
      await openTable(session);
      const mounted = await page.locator("tbody tr[data-project-row-key]").count();
      assert.ok(mounted > 0 && mounted < 100, `${mounted} rows mounted`);
      assert.equal(await countText(page), "600 of 600");
      await page.getByRole("checkbox", { name: "Select all visible projects" }).check();
      assert.equal(await page.getByText("600 selected").count(), 1);
      await search(page, "repo-00");
      await page.waitForFunction(() => document.querySelector("[data-project-count]").textContent === "10 of 600");
      // Deselecting the displayed ten leaves the other 590 selected.
      await page.getByRole("checkbox", { name: "Select all visible projects" }).uncheck();
      assert.equal(await page.getByText("590 selected").count(), 1);
      await page.locator("[data-project-table-scroll]").evaluate((element) => (element.scrollTop = 0));
    });
  });
});

describe("cell chips and filters", () => {
  const store = metadataStore({
    categories: [definition("cat-tools", "Tools", "#c98500")],
    tags: ["a", "b", "c", "d", "e"].map((id, order) => ({ ...definition(`tag-${id}`, id.toUpperCase()), order })),
  });
  store.projects[`github:${LOGIN}/tagged`] = metadata({ tagIds: ["tag-a", "tag-b", "tag-c", "tag-d", "tag-e"], categoryId: "cat-tools" });
  store.projects[`github:${LOGIN}/one-tag`] = metadata({ tagIds: ["tag-a"] });
  const commands = () =>
    signedInCommands(
      LOGIN,
      [
        repo("tagged", { isPrivate: true }),
        repo("one-tag"),
        repo("old", { isArchived: true }),
        repo("copy", { isFork: true }),
        repo("dirty-one"),
        repo("behind-one"),
        repo("both"),
      ],
      {
        load_project_metadata: store,
        scan_builds: scanResult([
          entry("dirty-one", { remote: "https://github.com/octo/dirty-one", gitHealth: clean({ dirty: true }) }),
          entry("behind-one", { remote: "https://github.com/octo/behind-one", gitHealth: clean({ behind: 3 }) }),
          entry("both", { remote: "https://github.com/octo/both", gitHealth: clean({ dirty: true, ahead: 1, behind: 1 }) }),
          entry("loose", { isGit: false, gitHealth: null, sourceSizeBytes: 5000, sizeIncomplete: true }),
        ]),
      },
    );
  const all = ["behind-one", "both", "copy", "dirty-one", "loose", "old", "one-tag", "tagged"];

  // Each step is a click on a chip (with Control for additive) and the rows left after it.
  const cases = [
    {
      name: "a status chip filters to that status; again removes it",
      steps: [
        ["Filter projects by status local · no Git", false, ["loose"]],
        ["Remove active status local · no Git filter", false, all],
      ],
    },
    {
      name: "health chips: plain replaces, Control adds",
      steps: [
        ["Filter projects by projects with local changes", false, ["both", "dirty-one"]],
        ["Filter projects by projects behind their upstream", true, ["behind-one", "both", "dirty-one"]],
        ["Filter projects by projects ahead of their upstream", false, ["both"]],
      ],
    },
    {
      name: "the visibility chip sets private, and again returns to all",
      steps: [
        ["Filter projects by private repositories", false, ["tagged"]],
        ["Remove active private repositories filter", false, all],
      ],
    },
    {
      name: "a tag chip filters to the tag; the +3 chip toggles the remaining tags as one",
      steps: [
        ["Filter projects by tag A", false, ["one-tag", "tagged"]],
        ["Filter projects by remaining tags C, D, E", false, ["tagged"]],
        ["Remove active remaining tags C, D, E filter", false, all],
      ],
    },
    {
      name: "a category chip filters to the category",
      steps: [["Filter projects by category Tools", false, ["tagged"]]],
    },
  ];

  for (const { name, steps } of cases) {
    it(name, async () => {
      await withSession({ commands: commands() }, async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("combobox", { name: "Sort" }).click();
        await page.getByRole("option", { name: "Name" }).click();
        assert.deepEqual(await shownRows(page), all);
        for (const [label, additive, rows] of steps) {
          await page.getByRole("button", { name: label, exact: true }).first().click({ modifiers: additive ? ["Control"] : [] });
          // The chip's tooltip would cover the next one.
          await page.mouse.move(0, 0);
          await page.getByRole("tooltip").waitFor({ state: "detached" });
          await page.waitForFunction((count) => document.querySelectorAll("tbody tr[data-project-row-key]").length === count, rows.length);
          assert.deepEqual(await shownRows(page), rows, label);
        }
      });
    });
  }

  it("shows a cell's tooltip for the pointer and for keyboard focus, describing its element while shown", async () => {
    await withSession({ commands: commands() }, async (session) => {
      const { page } = session;
      await openTable(session);
      const chip = page.getByRole("button", { name: "Filter projects by status local · no Git", exact: true });
      await chip.hover();
      const tooltip = page.getByRole("tooltip", { name: "Filter only status local · no Git. Hold Command or Control to add it." });
      await tooltip.waitFor();
      assert.equal(await chip.getAttribute("aria-describedby"), await tooltip.getAttribute("id"));
      await page.mouse.move(0, 0);
      await tooltip.waitFor({ state: "detached" });
      assert.equal(await chip.getAttribute("aria-describedby"), null);

      const size = page.locator("[data-table-tooltip^='Partial local project footprint']");
      await size.hover();
      await page.getByRole("tooltip", { name: "Partial local project footprint; the bounded scan reached its time or entry limit" }).waitFor();
      await page.mouse.move(0, 0);

      await page.keyboard.press("Shift");
      await page.getByRole("button", { name: "Filter projects by private repositories", exact: true }).focus();
      await page.getByRole("tooltip", { name: "Filter only private repositories. Hold Command or Control to add it." }).waitFor();
    });
  });

  it("turning on the archived flag turns Archived on; unchecking Archived removes the chip and hides them", async () => {
    await withSession({ commands: commands() }, async (session) => {
      const { page } = session;
      await openTable(session);
      const archivedSwitch = page.getByRole("checkbox", { name: "Archived" });
      await archivedSwitch.uncheck();
      await page.getByRole("checkbox", { name: "Archived" }).check();
      await page.getByRole("button", { name: "Filter projects by archived repositories" }).click();
      assert.deepEqual(await shownRows(page), ["old"]);
      assert.equal(await page.getByText("Clear chip filters (1)").count(), 1);
      await archivedSwitch.uncheck();
      await page.waitForFunction(() => document.querySelectorAll("tbody tr[data-project-row-key]").length === 7);
      assert.equal(await page.getByText("Clear chip filters (1)").count(), 0);
      assert.ok(!(await shownRows(page)).includes("old"));
    });
  });

  it("the Action Center narrows to one queue, clears on a second click, and disables empty queues", async () => {
    await withSession({ commands: commands() }, async (session) => {
      const { page } = session;
      await openTable(session);
      const dirty = page.getByRole("button", { name: /^Dirty 2$/ });
      await dirty.click();
      assert.deepEqual((await shownRows(page)).sort(), ["both", "dirty-one"]);
      assert.equal(await page.getByText("Click the selected queue again to clear it.").count(), 1);
      await dirty.click();
      assert.equal((await shownRows(page)).length, all.length);
      assert.equal(await page.getByRole("button", { name: /^Git problems 0$/ }).isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: /^Behind 2$/ }).isDisabled(), false);
    });
  });

  it("shows the empty texts for no projects and for no match", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      const { page } = session;
      await page.setViewportSize(VIEWPORT);
      await page.goto(server.url);
      await page.getByText("No projects loaded — set a token and refresh.").waitFor();
    });
    await withSession({ commands: commands() }, async (session) => {
      await openTable(session);
      await search(session.page, "nothing matches this");
      await session.page.getByText("No projects match the filters.").waitFor();
    });
  });
});

describe("saved views", () => {
  const repos = ["alpha", "beta", "gamma"].map((name) => repo(name));
  const view = (id, name, search) => ({
    id,
    name,
    state: { search },
    updatedAt: 1,
  });

  it("stores the typed draft when a view is saved before the debounce applies it", async () => {
    await withSession({ commands: signedInCommands(LOGIN, repos), clock: true }, async (session) => {
      const { page } = session;
      await openTable(session);
      // The clock stands still, so the 150 ms debounce never fires on its own.
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.getByPlaceholder("Filter projects…").pressSequentially("beta");
      await page.getByRole("button", { name: "Manage saved views" }).click();
      await page.getByRole("menuitem", { name: "Save current as a new view…" }).click();
      await page.getByLabel("View name").fill("Just beta");
      await page.getByRole("button", { name: "Save view" }).click();
      const stored = await storedPreferences(session);
      assert.deepEqual(
        stored.views.map((saved) => [saved.name, saved.state.search]),
        [["Just beta", "beta"]],
      );
      assert.equal(stored.activeViewId, stored.views[0].id);
      assert.equal(stored.activeState.search, "beta");
      assert.deepEqual(await shownRows(page), ["beta"]);
    });
  });

  const startCases = [
    {
      name: "opens with the default view's state even after later changes",
      stored: { activeViewId: null, defaultViewId: "v2", activeState: { search: "alpha" }, views: [view("v1", "One", "gamma"), view("v2", "Two", "beta")] },
      rows: ["beta"],
      selector: "Two",
    },
    {
      name: "opens with the last working state without a default",
      stored: { activeViewId: "v1", defaultViewId: null, activeState: { search: "alpha" }, views: [view("v1", "One", "gamma")] },
      rows: ["alpha"],
      selector: "One",
    },
    {
      name: "unreadable preferences give the default state",
      stored: "not json",
      rows: ["alpha", "beta", "gamma"],
      selector: "Current view",
    },
  ];
  for (const { name, stored, rows, selector } of startCases) {
    it(`at start-up ${name}`, async () => {
      const text = typeof stored === "string" ? stored : JSON.stringify({ schemaVersion: 1, ...stored });
      await withSession({ commands: signedInCommands(LOGIN, repos), storage: { [PREFERENCES_KEY]: text } }, async (session) => {
        const { page } = session;
        await openTable(session);
        await page.waitForFunction((count) => document.querySelectorAll("tbody tr[data-project-row-key]").length === count, rows.length);
        assert.deepEqual((await shownRows(page)).sort(), rows);
        assert.equal(await page.getByRole("combobox", { name: "Saved view" }).innerText(), selector);
      });
    });
  }

  it("keeps another view's search when selected, and deleting the default clears it", async () => {
    const stored = { schemaVersion: 1, activeViewId: "v1", defaultViewId: "v1", activeState: {}, views: [view("v1", "One", "gamma"), view("v2", "Two", "alpha")] };
    await withSession({ commands: signedInCommands(LOGIN, repos), storage: { [PREFERENCES_KEY]: JSON.stringify(stored) } }, async (session) => {
      const { page } = session;
      await openTable(session);
      await page.getByRole("combobox", { name: "Saved view" }).click();
      await page.getByRole("option", { name: "Two" }).click();
      await page.waitForFunction(() => document.querySelectorAll("tbody tr[data-project-row-key]").length === 1);
      assert.equal(await page.getByPlaceholder("Filter projects…").inputValue(), "alpha");
      await page.getByRole("combobox", { name: "Saved view" }).click();
      await page.getByRole("option", { name: /^One/ }).click();
      await page.getByRole("button", { name: "Manage saved views" }).click();
      await page.getByRole("menuitem", { name: "Delete One" }).click();
      const after = await storedPreferences(session);
      assert.deepEqual([after.activeViewId, after.defaultViewId, after.views.map((saved) => saved.id)], [null, null, ["v2"]]);
    });
  });

  const limitCases = [
    { views: 49, refused: false },
    { views: 50, refused: true },
  ];
  for (const { views, refused } of limitCases) {
    it(`with ${views} views, saving another is ${refused ? "refused with the reason" : "allowed"}`, async () => {
      const stored = {
        schemaVersion: 1,
        activeViewId: null,
        defaultViewId: null,
        activeState: {},
        views: Array.from({ length: views }, (_, index) => view(`v${index}`, `View ${index}`, "")),
      };
      await withSession({ commands: signedInCommands(LOGIN, repos), storage: { [PREFERENCES_KEY]: JSON.stringify(stored) } }, async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Manage saved views" }).click();
        const save = page.getByRole("menuitem", { name: "Save current as a new view…" });
        assert.equal(await save.getAttribute("aria-disabled"), refused ? "true" : "false");
        if (refused) {
          await save.hover();
          await page.getByRole("tooltip", { name: "At most 50 saved views; delete one to save another" }).waitFor();
          await save.click({ force: true });
          assert.equal(await page.getByRole("dialog", { name: "Save current view" }).count(), 0);
          assert.equal((await storedPreferences(session)).views.length, 50);
        } else {
          await save.click();
          await page.getByLabel("View name").fill("Fiftieth");
          await page.getByLabel("View name").press("Enter");
          const after = await storedPreferences(session);
          assert.deepEqual([after.views.length, after.views.at(-1).name, after.activeViewId], [50, "Fiftieth", after.views.at(-1).id]);
        }
      });
    });
  }

  it("shows the preferences alert when storage refuses the write, and keeps working", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, repos),
        setup: (prefix) => {
          const write = Storage.prototype.setItem;
          Storage.prototype.setItem = function (key, value) {
            if (String(key).startsWith(prefix)) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
            return write.call(this, key, value);
          };
        },
        setupArg: "vantorel.table-preferences.",
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await search(page, "beta");
        await page.getByText("Table preferences could not be saved: The quota has been exceeded.").waitFor();
        assert.deepEqual(await shownRows(page), ["beta"]);
        await page.getByRole("button", { name: "Close" }).click();
        assert.equal(await page.getByText("Table preferences could not be saved:").count(), 0);
      },
    );
  });
});

describe("colours from outside data", () => {
  const BAD = ["red", "#abc", "#12345678", "url(https://example.com/x.png)", "#123456;background-image:url(https://example.com/y)"];
  const store = metadataStore({
    categories: [definition("good", "Good", "#199e70"), definition("bad", "Bad", "rgb(1,2,3)")],
    tags: [definition("t-good", "Shiny", "#e66767"), definition("t-bad", "Dull", "url(https://example.com/t)")],
  });
  store.projects[`github:${LOGIN}/lang-ok`] = metadata({ categoryId: "good", tagIds: ["t-good"] });
  store.projects[`github:${LOGIN}/lang-0`] = metadata({ categoryId: "bad", tagIds: ["t-bad"] });

  it("draws only six-digit colours and the neutral grey otherwise, without a policy violation", async () => {
    const repos = [
      repo("lang-ok", { language: "TypeScript", languageColor: "#3178c6" }),
      ...BAD.map((color, index) => repo(`lang-${index}`, { language: "Go", languageColor: color })),
    ];
    await withSession({ commands: signedInCommands(LOGIN, repos, { load_project_metadata: store }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      const dots = await page.evaluate(() =>
        Object.fromEntries(
          [...document.querySelectorAll("tbody tr[data-project-row-key]")].map((row) => [
            row.querySelector("input[type=checkbox]").getAttribute("aria-label").slice(7),
            getComputedStyle(row.querySelector("[data-language-dot]")).backgroundColor,
          ]),
        ),
      );
      const grey = "rgb(158, 158, 158)";
      assert.deepEqual(dots, {
        "lang-ok": "rgb(49, 120, 198)",
        ...Object.fromEntries(BAD.map((_, index) => [`lang-${index}`, grey])),
      });
      // Chips fade their background in, so a colour is read once it has settled.
      const chip = async (name, expected) => {
        const button = page.getByRole("button", { name, exact: true });
        await page.mouse.move(0, 0);
        await button.evaluate(async (element) => {
          await Promise.all(element.getAnimations().map((animation) => animation.finished));
        });
        const style = await button.evaluate((element) => {
          const computed = getComputedStyle(element);
          return [computed.color, computed.backgroundColor];
        });
        assert.deepEqual(style, expected, name);
      };
      await chip("Filter projects by category Good", ["rgb(25, 158, 112)", "rgba(25, 158, 112, 0.094)"]);
      await chip("Filter projects by category Bad", [grey, "rgba(158, 158, 158, 0.094)"]);
      await page.getByRole("button", { name: "Filter projects by category Good", exact: true }).click();
      await chip("Remove active category filter Good", ["rgb(25, 158, 112)", "rgba(25, 158, 112, 0.25)"]);
      await page.getByRole("button", { name: "Remove active category filter Good", exact: true }).click();
      await page.getByRole("button", { name: "Filter projects by tag Dull", exact: true }).click();
      await chip("Remove active tag filter Dull", [grey, "rgba(158, 158, 158, 0.25)"]);

      await page.getByRole("button", { name: "Customize table columns" }).click();
      await page.getByRole("button", { name: "Icon", exact: true }).click();
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Remove active tag filter Dull", exact: true }).click();
      const logos = await page.evaluate(() =>
        [...document.querySelectorAll("[data-language-logo]")].map((logo) => [
          logo.getAttribute("data-language-logo"),
          getComputedStyle(logo.parentElement).color,
        ]),
      );
      assert.deepEqual(logos.sort(), [...BAD.map(() => ["go", grey]), ["typescript", "rgb(49, 120, 198)"]]);
    });
  });
});

describe("columns and the window", () => {
  it("drags the details column to 38 pixels, and the stored width settles at 44", async () => {
    await withSession({ commands: signedInCommands(LOGIN, [repo("alpha")]) }, async (session) => {
      const { page } = session;
      await openTable(session);
      const handle = page.getByRole("separator", { name: "Resize Details column" });
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + 4, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x - 60, box.y + box.height / 2, { steps: 4 });
      await page.waitForFunction(() => document.querySelector('[aria-label="Resize Details column"]').getAttribute("aria-valuenow") === "38");
      assert.equal(await page.evaluate(() => document.body.style.cursor), "col-resize");
      await page.mouse.up();
      assert.equal(await page.evaluate(() => document.body.style.cursor), "");
      await page.waitForFunction(() => document.querySelector('[aria-label="Resize Details column"]').getAttribute("aria-valuenow") === "44");
      assert.equal((await storedPreferences(session)).activeState.layout.columnWidths.details, 44);
      await page.getByRole("separator", { name: "Resize Project column" }).focus();
      await page.keyboard.press("ArrowRight");
      assert.equal((await storedPreferences(session)).activeState.layout.columnWidths.project, 480);
    });
  });

  const widening = [
    {
      name: "widens a free window by the overflow, centred, in physical pixels",
      window: { x: 400, y: 200, width: 1280, height: 800 },
      expect: (geometry, overflow) => {
        assert.equal(geometry.window.width, 1280 + overflow + 16);
        assert.equal(geometry.window.x, Math.round(400 - (overflow + 16) / 2));
      },
      warning: null,
    },
    {
      name: "stops with its sentence where the window has no position",
      window: { x: null, y: null, width: 1280, height: 800 },
      expect: (geometry) => assert.equal(geometry.window.width, 1280),
      warning: "warning: Vantorel could not automatically expand the project window",
    },
  ];
  for (const { name, window: placed, expect, warning } of widening) {
    it(name, async () => {
      const monitor = { name: "wide", position: { x: 0, y: 0 }, size: { width: 3000, height: 1400 }, workArea: { x: 0, y: 0, width: 3000, height: 1400 }, scaleFactor: 1 };
      await withSession(
        {
          commands: signedInCommands(LOGIN, [repo("alpha")]),
          setup: ([value, screen]) => {
            const geometry = window.__VANTOREL_FAKE_SHELL__.state.geometry;
            geometry.window = value;
            geometry.monitor = screen;
          },
          setupArg: [placed, monitor],
        },
        async (session) => {
          const { page } = session;
          await page.setViewportSize({ width: 1280, height: 800 });
          await page.goto(server.url);
          await page.locator("tbody tr[data-project-row-key]").first().waitFor();
          const overflow = await page.locator("[data-project-table-scroll]").evaluate((element) => Math.ceil(element.scrollWidth - element.clientWidth));
          assert.ok(overflow > 1);
          if (warning) {
            await page.waitForFunction(() => window.__VANTOREL_FAKE_SHELL__.calls.some((call) => call.cmd === "plugin:window|current_monitor"));
            await page.waitForTimeout(50);
            assert.deepEqual(session.problems.splice(0), [warning]);
          } else {
            await session.waitForCalls("plugin:window|set_position");
          }
          expect(await page.evaluate(() => window.__VANTOREL_FAKE_SHELL__.state.geometry), overflow);
          const cmds = (await session.calls()).map((call) => call.cmd).filter((cmd) => cmd.startsWith("plugin:window|set_"));
          assert.deepEqual(cmds, warning ? [] : ["plugin:window|set_size", "plugin:window|set_position"]);
        },
      );
    });
  }
});


describe("layout at common window widths", () => {
  // Large sizes make the longest summary value: "~", two decimals and a unit.
  const repos = ["alpha", "beta", "gamma"].map((name, index) =>
    repo(name, { diskUsage: 160 * 1024 * 1024 * (index + 1), stargazerCount: 1200, pushedAt: "2026-01-01T00:00:00Z" }),
  );
  const local = entry("drafts", { sourceSizeBytes: 25_165_824, sizeIncomplete: true });
  for (const viewport of [
    { width: 1366, height: 768 },
    { width: 1600, height: 900 },
    { width: 1920, height: 1080 },
  ]) {
    it(`at ${viewport.width} px every column and the row actions are in sight or behind a visible scrollbar, and summary values keep to one line`, async () => {
      await withSession({ scrollbars: true, commands: signedInCommands(LOGIN, repos, { scan_builds: scanResult([local]) }) }, async (session) => {
        const { page } = session;
        await page.setViewportSize(viewport);
        await page.goto(server.url);
        await page.locator("tbody tr[data-project-row-key]").first().waitFor();
        // The bulk bar makes the toolbar its tallest.
        await select(page, "alpha");

        const scroll = page.locator("[data-project-table-scroll]");
        const seen = () =>
          scroll.evaluate((element) => {
            const box = element.getBoundingClientRect();
            const visible = { left: box.left + element.clientLeft, right: box.left + element.clientLeft + element.clientWidth };
            const header = element.querySelector('th[aria-label="Actions column"]').getBoundingClientRect();
            return {
              overflow: element.scrollWidth - element.clientWidth,
              scrollbar: element.offsetHeight - element.clientHeight - element.clientTop - parseFloat(getComputedStyle(element).borderBottomWidth),
              bottom: box.bottom,
              headerInside: header.left >= visible.left && header.right <= visible.right && header.right <= innerWidth,
            };
          });
        const before = await seen();
        assert.ok(before.bottom <= viewport.height, `the table's lower edge ${before.bottom} is in the window`);
        if (!before.headerInside) {
          assert.ok(before.overflow > 0, "the table scrolls sideways");
          assert.ok(before.scrollbar > 0, "its horizontal scrollbar is drawn");
          await scroll.evaluate((element) => {
            element.scrollLeft = element.scrollWidth;
          });
          assert.equal((await seen()).headerInside, true, "the Actions header comes into sight");
        }
        await page.getByRole("button", { name: "More actions for alpha" }).click();
        await page.getByRole("menu").waitFor();
        await page.keyboard.press("Escape");

        const values = await page.locator("[data-summary-card] > div:last-child").evaluateAll((elements) =>
          elements.map((element) => [element.textContent, element.getClientRects().length, element.getBoundingClientRect().height, parseFloat(getComputedStyle(element).lineHeight)]),
        );
        assert.equal(values.length, 10);
        assert.ok(values.some(([text]) => text.startsWith("~")), "the footprint is the partial one");
        for (const [text, boxes, height, line] of values) assert.ok(boxes === 1 && height <= line, `"${text}" is ${height} px high`);
      });
    });
  }
});
