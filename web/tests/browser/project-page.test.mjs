// The project page in the built page: opening and leaving it, drafts that survive a rescan,
// the protection and link calls, recent activity, the README (outside HTML kept in its box,
// links taken over) and the exact change list.

import assert from "node:assert/strict";
import { describe } from "node:test";
import { it, eventually, openServedTable, openSession, servePageForFile, shownMessage, withSession } from "./support/browser.mjs";
import { catalog, entry, projectConfig, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const VIEWPORT = { width: 1400, height: 900 };

const served = servePageForFile();
const openTable = (session) => openServedTable(session, served.server.url, VIEWPORT);

async function openProject(page, name) {
  await page.getByRole("button", { name: `Open project workspace for ${name}`, exact: true }).click();
  await page.getByRole("region", { name: `${name} project workspace` }).waitFor();
}

const argsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);
const field = (page, label) => page.locator(`[data-field="${label}"] p`).nth(1).innerText();

describe("opening and leaving", () => {
  it("opens from the keyboard on Overview with Back focused, and gives focus back to the row", async () => {
    await withSession({ commands: startupCommands({ scan_builds: scanResult([entry("alpha"), entry("beta")]) }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      const row = page.getByRole("row", { name: "Open project workspace for beta" });
      await row.focus();
      await row.press("Enter");
      await page.getByRole("region", { name: "beta project workspace" }).waitFor();
      await eventually(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Back to Projects");
      assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Overview");
      assert.equal(await page.locator("[data-project-subtitle]").innerText(), "No local ↔ GitHub match");
      assert.equal(await field(page, "Local identity"), "work:beta");
      await page.getByRole("button", { name: "Back to Projects" }).click();
      await eventually(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Open project workspace for beta");
    });
  });

  it("copies the resolved path from inside the click, and shows a refused path as the page's error", async () => {
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("alpha")]), resolve_project_path: "/home/dev/work/alpha" }) },
      async (session) => {
        const { page } = session;
        await session.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(served.server.url).origin });
        await openTable(session);
        await openProject(page, "alpha");
        await page.getByRole("button", { name: "Copy path" }).click();
        await session.waitForCalls("resolve_project_path");
        await eventually(() => page.evaluate(() => navigator.clipboard.readText()), "/home/dev/work/alpha");
        assert.deepEqual(await argsOf(session, "resolve_project_path"), [{ rootId: "work", folder: "alpha" }]);
        await session.fake.fail("resolve_project_path", "No such local project folder: alpha");
        await page.getByRole("button", { name: "Copy path" }).click();
        await page.getByRole("alert").getByText("No such local project folder: alpha").waitFor();
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "/home/dev/work/alpha");
      },
    );
  });

  it("shows a GitHub-only row without local parts and protects it by repository alone", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("remote-tool")], {
          // The core keeps a blank reason as null, and the table must still draw the row.
          set_project_protection: catalog({ protections: [{ local: null, github: { owner: LOGIN, name: "remote-tool" }, reason: null, updatedAt: 1 }] }),
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "remote-tool");
        await page.getByText("No local folder is linked.").waitFor();
        assert.equal(await page.getByRole("combobox", { name: /^Explicit GitHub link/ }).count(), 0);
        await page.getByRole("tab", { name: "Git" }).click();
        await page.getByText("This local folder is not a Git repository.").waitFor();
        await page.getByRole("tab", { name: "Settings" }).click();
        assert.equal(await page.getByText("Project configuration").count(), 0);
        await page.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }).check();
        await page.getByRole("button", { name: "Save protection" }).click();
        await session.waitForCalls("set_project_protection");
        assert.deepEqual(await argsOf(session, "set_project_protection"), [
          { local: null, github: { owner: LOGIN, name: "remote-tool" }, isProtected: true, reason: null },
        ]);
        await page.getByText("Protected", { exact: true }).waitFor();
        await page.getByRole("button", { name: "Back to Projects" }).click();
        await page.getByRole("button", { name: "Filter projects by protected projects" }).waitFor();
      },
    );
  });

  it("closes quietly when the project vanishes", async () => {
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([entry("alpha"), entry("gone")]),
          scan_local_delta: { upserts: [], removed: [{ rootId: "work", folder: "gone" }], catalogChanged: false },
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "gone");
        await session.waitForListener("local-fs-changed");
        await session.fake.emit("local-fs-changed", { generation: 1, changes: [{ rootId: "work", folder: "gone" }], fullRescan: false });
        await page.getByRole("region", { name: "Projects" }).waitFor();
        assert.equal(await page.getByRole("row", { name: "Open project workspace for gone" }).count(), 0);
      },
    );
  });
});

describe("drafts and catalog calls", () => {
  it("keeps tab, link choice and protection draft when a rescan replaces the row, and sends a blank reason as null", async () => {
    const app = entry("app");
    const rescanned = entry("app", { projectConfig: projectConfig() });
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("zeta"), repo("beta")], {
          scan_builds: scanResult([app]),
          scan_local_delta: { upserts: [rescanned], removed: [], catalogChanged: false },
          set_project_protection: catalog(),
          set_project_link: catalog({ links: [{ owner: LOGIN, local: { rootId: "work", folder: "app" }, repository: null, updatedAt: 1 }] }),
        }),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "app");
        await page.getByRole("combobox", { name: /^Explicit GitHub link/ }).click();
        const options = await page.getByRole("option").allInnerTexts();
        assert.deepEqual(options, ["Choose a repository…", "octo/beta", "octo/zeta"]);
        await page.getByRole("option", { name: "octo/zeta" }).click();
        await page.getByRole("tab", { name: "Settings" }).click();
        await page.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }).check();
        await page.getByRole("textbox", { name: "Optional reason" }).fill("   ");
        await session.waitForListener("local-fs-changed");
        await session.fake.emit("local-fs-changed", { generation: 1, changes: [{ rootId: "work", folder: "app" }], fullRescan: false });
        await eventually(() => page.locator("[data-config-status]").innerText(), "Loaded");
        assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Settings");
        assert.equal(await page.getByRole("checkbox", { name: "Protect local Trash and GitHub deletion" }).isChecked(), true);
        assert.equal(await page.getByRole("textbox", { name: "Optional reason" }).inputValue(), "   ");
        await page.getByRole("button", { name: "Save protection" }).click();
        await session.waitForCalls("set_project_protection");
        assert.deepEqual(await argsOf(session, "set_project_protection"), [
          { local: { rootId: "work", folder: "app" }, github: null, isProtected: true, reason: null },
        ]);
        await page.getByRole("tab", { name: "Overview" }).click();
        assert.match(await page.getByRole("combobox", { name: /^Explicit GitHub link/ }).innerText(), /octo\/zeta/);
        await page.getByRole("button", { name: "Explicitly unlink" }).click();
        await session.waitForCalls("set_project_link");
        assert.deepEqual(await argsOf(session, "set_project_link"), [{ owner: LOGIN, local: { rootId: "work", folder: "app" }, repository: null }]);
        await eventually(() => page.locator("[data-project-subtitle]").innerText(), "Automatic matching explicitly disabled");
        assert.equal(await field(page, "Catalog override"), "Automatic matching suppressed");
      },
    );
  });

  it("shows a failed catalog call above the tabs and in the message line, and keeps the page", async () => {
    const link = { owner: LOGIN, local: { rootId: "work", folder: "app" }, repository: "beta", updatedAt: 1 };
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("beta")], { scan_builds: scanResult([entry("app")]), load_project_catalog: catalog({ links: [link] }) }),
        failures: { clear_project_link: "The project catalog is locked" },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "beta");
        assert.equal(await page.locator("[data-project-subtitle]").innerText(), "Explicit catalog link");
        assert.equal(await field(page, "Catalog override"), "Explicitly linked to beta");
        await page.getByRole("button", { name: "Restore automatic matching" }).click();
        await page.getByRole("region", { name: "beta project workspace" }).getByRole("alert").getByText("The project catalog is locked").waitFor();
        assert.deepEqual(await shownMessage(page), { severity: "error", text: "The project catalog is locked" });
        assert.equal(await page.getByRole("button", { name: "Back to Projects" }).isDisabled(), false);
      },
    );
  });

  it("lists the eight newest matching activities, seconds and milliseconds alike", async () => {
    const at = Date.UTC(2026, 0, 2, 3, 4, 5);
    const activity = [
      ...Array.from({ length: 9 }, (_, n) => ({ id: `a${n}`, action: `step-${n}`, target: "local:work/App", message: "", outcome: "success", timestamp: at - n * 60_000 })),
      { id: "seconds", action: "in-seconds", target: "other", message: "Moved app", outcome: "failed", timestamp: at / 1000 + 30 },
      { id: "unrelated", action: "unrelated", target: "local:work/elsewhere", message: "", outcome: "success", timestamp: at + 90_000 },
    ];
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("app")]), load_project_catalog: catalog({ activity }) }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "app");
        await page.getByRole("tab", { name: "Activity" }).click();
        const entries = page.locator("[data-activity-entry]");
        await entries.first().waitFor();
        const actions = await entries.locator("p.MuiTypography-body2").allInnerTexts();
        assert.deepEqual(actions, ["in-seconds", "step-0", "step-1", "step-2", "step-3", "step-4", "step-5", "step-6"]);
        const times = await page.locator("[data-activity-time]").allInnerTexts();
        const expected = await page.evaluate((ms) => [new Date(ms).toLocaleString(), new Date(ms - 30_000).toLocaleString()], at + 30_000);
        assert.deepEqual([times[0], times[1]], expected);
      },
    );
  });
});

describe("relationship and settings", () => {
  const config = (overrides = {}) =>
    projectConfig({ defaults: { category: "Tools", role: null, priority: 4, tags: [], pillars: [] }, ...overrides });
  const member = (role, component, order) => ({ id: "suite", label: "Suite", role, component, order });

  it("lists the group's members, opens one through View on Overview, and waits for metadata before resolving defaults", async () => {
    const issues = [
      { code: "unknown-field", severity: "warning", field: "extra", message: "Unknown field extra", line: 7, column: 3 },
    ];
    await withSession(
      {
        commands: startupCommands({
          scan_builds: scanResult([
            entry("suite", { projectConfig: config({ group: member("parent", null, 0), issues }) }),
            entry("suite-cli", { projectConfig: config({ group: member("component", "CLI", 10) }) }),
          ]),
        }),
        hold: ["load_project_metadata"],
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "suite");
        assert.equal(await field(page, "Product"), "Suite");
        assert.equal(await field(page, "Role"), "Parent project");
        const members = page.locator("[data-group-member]");
        assert.equal(await members.count(), 2);
        assert.deepEqual(
          [await members.nth(0).getByText("Parent", { exact: true }).count(), await members.nth(0).getByText("Current", { exact: true }).count()],
          [1, 1],
        );
        assert.equal(await members.nth(1).getByText("CLI", { exact: true }).count(), 1);
        await page.getByRole("tab", { name: "Settings" }).click();
        await page.getByText("Metadata is unavailable.").waitFor();
        await page.getByText("Organization defaults will be resolved after portfolio metadata finishes loading.").waitFor();
        assert.equal(await page.getByRole("button", { name: "Edit", exact: true }).isDisabled(), true);
        await page.getByText("Unknown field extra (line 7, column 3)").waitFor();
        assert.equal(await page.getByText("is not defined in Vantorel", { exact: false }).count(), 0, "unknown definitions wait for the metadata");
        await page.getByRole("tab", { name: "Overview" }).click();
        await page.getByRole("button", { name: "View suite-cli" }).click();
        await page.getByRole("region", { name: "suite-cli project workspace" }).waitFor();
        assert.equal(await page.getByRole("tab", { selected: true }).innerText(), "Overview");
        assert.equal(await field(page, "Role"), "Component · CLI");
      },
    );
  });
});

// Outside HTML of every hostile kind the policy and the sanitiser must keep in the box.
const HOSTILE = `
<h1>Title</h1>
<form action="https://evil.example/f"><input name="q"><button>Send</button></form>
<iframe srcdoc="<script>parent.__pwned = 'iframe'</script>"></iframe>
<object data="https://evil.example/o"></object>
<embed src="https://evil.example/e">
<div srcdoc="x" id="has-srcdoc">text</div>
<img id="probe" src="https://avatars.githubusercontent.com/u/1" onload="window.__pwned = 'onload'" onerror="window.__pwned = 'onerror'">
<script>window.__pwned = 'script'</script>
<img id="mapped" src="https://avatars.githubusercontent.com/u/2" usemap="#hotspots" width="120" height="60">
<map name="hotspots"><area shape="rect" coords="0,0,120,60" href="https://evil.example/steal"></map>
<p><a href="docs/setup.md" id="relative">Setup</a> <a href="#usage" id="anchor">Usage</a></p>
<div id="overlay" style="position: fixed; inset: 0; z-index: 2147483647; background: rgba(255,0,0,0.5)">overlay</div>
<h2 id="usage">Usage</h2>`;

describe("README", () => {
  it("keeps hostile HTML inside its box, runs nothing and takes every link over", async () => {
    const session = await openSession({
      commands: signedInCommands(LOGIN, [repo("site")], {
        scan_builds: scanResult([entry("site", { hasReadme: true, remote: "https://github.com/octo/site.git" })]),
        read_local_readme_html: HOSTILE,
        open_external_url: null,
      }),
    });
    try {
      {
        const { page } = session;
        await openTable(session);
        await openProject(page, "site");
        await page.getByRole("tab", { name: "README" }).click();
        const box = page.locator("[data-readme]");
        await box.locator("h1").waitFor();
        assert.equal(await box.locator("form, iframe, object, embed, script, [srcdoc], [onload], [onerror]").count(), 0);
        // The README's ids carry a prefix that none of the page's own has.
        assert.deepEqual(await box.locator("[id]").evaluateAll((elements) => elements.map((element) => element.id)), [
          "user-content-has-srcdoc",
          "user-content-probe",
          "user-content-mapped",
          "user-content-relative",
          "user-content-anchor",
          "user-content-overlay",
          "user-content-usage",
        ]);
        await page.waitForFunction(() => document.getElementById("user-content-probe")?.complete === true);
        assert.equal(await page.evaluate(() => window.__pwned ?? null), null, "no script ran");
        const href = await page.evaluate(() => location.href);

        // The overlay covers the box, so the clicks are dispatched on the links themselves; an
        // untaken click on any of them would navigate the window.
        await box.locator("area").dispatchEvent("click");
        await session.waitForCalls("open_external_url");
        await box.locator("#user-content-relative").dispatchEvent("click");
        await session.waitForCalls("open_external_url", 2);
        // The in-document link still reaches its heading, under the heading's prefixed id.
        await box.locator("#user-content-anchor").dispatchEvent("click");
        assert.deepEqual(await argsOf(session, "open_external_url"), [{ url: "https://evil.example/steal" }, { url: "https://github.com/octo/site/docs/setup.md" }]);
        assert.equal(await page.evaluate(() => location.href.split("#")[0]), href.split("#")[0]);
        await eventually(() => page.evaluate(() => document.querySelector(":target")?.closest("[data-readme]") ? document.querySelector(":target").textContent : null), "Usage");

        const back = await page.getByRole("button", { name: "Back to Projects" }).boundingBox();
        const hit = await page.evaluate(
          ([x, y]) => document.elementFromPoint(x, y)?.closest("button")?.getAttribute("aria-label") ?? null,
          [back.x + back.width / 2, back.y + back.height / 2],
        );
        assert.equal(hit, "Back to Projects", "the README's fixed overlay stays inside its box");
      }
      // Chromium checks the policy when the sanitiser's parser meets the two handler attributes
      // and reports each as blocked; nothing else may be reported.
      assert.deepEqual(await session.violations(), [
        { directive: "script-src-attr", blocked: "inline" },
        { directive: "script-src-attr", blocked: "inline" },
      ]);
      assert.equal(session.problems.length, 2);
      for (const problem of session.problems) assert.match(problem, /^error: Executing inline event handler violates the following Content Security Policy directive/);
    } finally {
      await session.close();
    }
  });

  it("falls back to GitHub when the local README is refused, and shows the cached one again without a call", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site")], {
          scan_builds: scanResult([entry("site", { hasReadme: true, remote: "https://github.com/octo/site.git" })]),
          fetch_readme_html: "<p>From GitHub</p>",
        }),
        failures: { read_local_readme_html: "The local README exceeds the 2 MiB display limit" },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "site");
        await page.getByRole("tab", { name: "README" }).click();
        await page.locator("[data-readme]").getByText("From GitHub").waitFor();
        assert.deepEqual(await argsOf(session, "fetch_readme_html"), [{ owner: LOGIN, name: "site" }]);
        await page.getByRole("button", { name: "Back to Projects" }).click();
        await openProject(page, "site");
        await page.getByRole("tab", { name: "README" }).click();
        await page.locator("[data-readme]").getByText("From GitHub").waitFor();
        const names = await session.commandNames();
        assert.deepEqual([names.filter((name) => name === "read_local_readme_html").length, names.filter((name) => name === "fetch_readme_html").length], [1, 1]);
      },
    );
  });

  it("calls nothing for a row with neither a local README nor a repository, and shows a refusal without fallback", async () => {
    await withSession(
      {
        commands: startupCommands({ scan_builds: scanResult([entry("plain"), entry("big", { hasReadme: true })]) }),
        failures: { read_local_readme_html: "The local README exceeds the 2 MiB display limit" },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "plain");
        await page.getByRole("tab", { name: "README" }).click();
        await page.getByText("No README is available for this project.").waitFor();
        await page.getByRole("button", { name: "Back to Projects" }).click();
        await openProject(page, "big");
        await page.getByRole("tab", { name: "README" }).click();
        await page.getByRole("alert").getByText("The local README exceeds the 2 MiB display limit").waitFor();
        const names = await session.commandNames();
        assert.deepEqual([names.filter((name) => name === "read_local_readme_html").length, names.includes("fetch_readme_html")], [1, false]);
      },
    );
  });
});

// What the pointer meets at the top and bottom edges of `element` (2 pixels in): the element
// itself at both when it is wholly in view, neither covered nor scrolled out of its box.
const edgesShown = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const x = box.left + Math.min(box.width / 2, 40);
    return [box.top + 2, box.bottom - 2].map((y) => element.contains(document.elementFromPoint(x, y)));
  });

const FILLER = Array.from({ length: 60 }, (_, index) => `<p>Filler paragraph ${index} of the guide.</p>`).join("");
const PERMALINK_SVG = '<svg class="octicon octicon-link" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="m7.775 3.275"></path></svg>';

// The README tab of the local folder "site", whose README is `html`.
async function withReadme(html, run) {
  await withSession({ commands: startupCommands({ scan_builds: scanResult([entry("site", { hasReadme: true })]), read_local_readme_html: html }) }, async (session) => {
    await openTable(session);
    await openProject(session.page, "site");
    await session.page.getByRole("tab", { name: "README" }).click();
    await run(session, session.page.locator("[data-readme]"));
  });
}

describe("README links", () => {
  it("ties no README reference to the page's own elements", async () => {
    await withReadme(
      [
        '<div role="listbox" tabindex="0" aria-label="Actions" aria-actions="command-palette-button"><div role="option">one</div></div>',
        '<div role="region" aria-labeledby="command-palette-button">Labelled</div>',
        '<div role="region" aria-label="Described" aria-describedby="tip">Described</div><p id="tip">The README\'s own tip</p>',
      ].join(""),
      async (session, box) => {
        const { page } = session;
        await box.locator("[role=listbox]").waitFor();
        // Chromium's own accessibility tree: every relation a README element has, by the ids and
        // whether the related element is the README's.
        const cdp = await session.context.newCDPSession(page);
        const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
        const backendId = async (nodeId) => (await cdp.send("DOM.describeNode", { nodeId })).node.backendNodeId;
        const { nodeIds: readmeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: "[data-readme] *" });
        const readme = new Set(await Promise.all(readmeIds.map(backendId)));
        const { nodeId: commandId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#command-palette-button" });
        assert.notEqual(commandId, 0, "the page has its Command button");
        const relations = [];
        for (const selector of ["[role=listbox]", "[role=region]"]) {
          const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: `[data-readme] ${selector}` });
          for (const nodeId of nodeIds) {
            const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
            for (const property of nodes[0].properties ?? []) {
              for (const related of property.value.relatedNodes ?? []) {
                relations.push([property.name, related.idref, readme.has(related.backendDOMNodeId) ? "readme" : "page"]);
              }
            }
          }
        }
        assert.deepEqual(relations, [["describedby", "user-content-tip", "readme"]]);
      },
    );
  });

  it("lands a table-of-contents link on its heading, whose id GitHub puts beside it or inside it", async () => {
    await withReadme(
      [
        '<h1>Guide</h1><ul><li><a href="#usage">Usage</a></li><li><a href="#install">Install</a></li></ul>',
        FILLER,
        `<div class="markdown-heading"><h2 class="heading-element">Usage</h2><a id="user-content-usage" class="anchor" aria-label="Permalink: Usage" href="#usage">${PERMALINK_SVG}</a></div>`,
        FILLER,
        `<h2><a id="user-content-install" class="anchor" aria-hidden="true" href="#install">${PERMALINK_SVG}</a>Install</h2>`,
        FILLER,
      ].join(""),
      async (session, box) => {
        const { page } = session;
        await box.locator("h1").waitFor();
        for (const name of ["Usage", "Install"]) {
          const heading = box.getByRole("heading", { name, exact: true });
          assert.deepEqual(await edgesShown(heading), [false, false], `${name} starts out of view`);
          await box.getByRole("link", { name, exact: true }).click();
          await eventually(() => edgesShown(heading), [true, true]);
          assert.equal(await page.evaluate(() => document.querySelector(":target")?.tagName ?? null), "H2");
          await box.locator("h1").scrollIntoViewIfNeeded();
        }
        assert.deepEqual(await argsOf(session, "open_external_url"), [], "an in-document link opens nothing");
      },
    );
  });

  it("lands a table-of-contents link below the message of a refused link, and at the top once it is closed", async () => {
    const toc = '<ul><li><a href="#usage">Usage</a></li><li><a href="#install">Install</a></li></ul>';
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site")], {
          scan_builds: scanResult([entry("site", { hasReadme: true, remote: "https://github.com/octo/site.git" })]),
          read_local_readme_html: `<h1>Guide</h1><p><a href="mailto:dev@example.com">Mail</a></p>${toc}${FILLER}<h2 id="usage">Usage</h2>${FILLER}<h2 id="install">Install</h2>${FILLER}`,
        }),
        failures: { open_external_url: "Only credential-free HTTP and HTTPS URLs can be opened" },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "site");
        await page.getByRole("tab", { name: "README" }).click();
        const box = page.locator("[data-readme]");
        await box.getByRole("link", { name: "Mail", exact: true }).click();
        const alert = page.getByRole("alert").filter({ hasText: "Only credential-free HTTP and HTTPS URLs can be opened" });
        await alert.waitFor();
        // Where the link's heading is against the scrolled area and the alert, once the link made
        // it the target.
        const landing = (name) =>
          page.evaluate((id) => {
            const target = document.querySelector(":target");
            if (target?.id !== id) return null;
            const area = document.querySelector("[data-project-content]").getBoundingClientRect();
            const heading = target.getBoundingClientRect();
            const inside = (box) => box.top >= area.top && box.bottom <= area.bottom && box.left >= area.left && box.right <= area.right;
            const before = document.querySelector("[data-readme]").previousElementSibling;
            const alert = before?.getAttribute("role") === "alert" ? before.getBoundingClientRect() : null;
            return {
              headingInView: inside(heading),
              alertInView: alert !== null && inside(alert),
              headingCovered: alert !== null && heading.top < alert.bottom && heading.bottom > alert.top,
              atTop: Math.abs(heading.top - area.top) < 1,
            };
          }, `user-content-${name.toLowerCase()}`);

        await box.getByRole("link", { name: "Usage", exact: true }).click();
        await eventually(() => landing("Usage"), { headingInView: true, alertInView: true, headingCovered: false, atTop: false }, { awaited: "the Usage heading in view below the alert" });

        // Without the alert the next link brings its heading to the very top again.
        await alert.getByRole("button", { name: "Close" }).click();
        await alert.waitFor({ state: "detached" });
        await box.locator("h1").scrollIntoViewIfNeeded();
        await box.getByRole("link", { name: "Install", exact: true }).click();
        await eventually(() => landing("Install"), { headingInView: true, alertInView: false, headingCovered: false, atTop: true }, { awaited: "the Install heading at the top" });
        assert.deepEqual(await argsOf(session, "open_external_url"), [{ url: "mailto:dev@example.com" }]);
      },
    );
  });

  it("keeps the README beside the message of a link it cannot open", async () => {
    const links = `<p><a href="docs/setup.md">Setup</a> <a href="mailto:dev@example.com">Mail</a></p>`;
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("site")], {
          scan_builds: scanResult([entry("site", { hasReadme: true, remote: "https://github.com/octo/site.git" }), entry("plain", { hasReadme: true })]),
          read_local_readme_html: `<h1>Guide</h1>${FILLER}${links}`,
        }),
        failures: { open_external_url: "Only credential-free HTTP and HTTPS URLs can be opened" },
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        // Without a repository a relative link has nothing to resolve against; with one, the core
        // refuses the mail address.
        for (const [project, link, message] of [
          ["plain", "Setup", "The README link is invalid"],
          ["site", "Mail", "Only credential-free HTTP and HTTPS URLs can be opened"],
        ]) {
          await openProject(page, project);
          await page.getByRole("tab", { name: "README" }).click();
          const box = page.locator("[data-readme]");
          await box.getByRole("link", { name: link, exact: true }).click();
          const alert = page.getByRole("alert").filter({ hasText: message });
          await alert.waitFor();
          assert.deepEqual(await edgesShown(alert), [true, true], "the message is in view beside the link");
          assert.equal(await box.getByRole("link", { name: link, exact: true }).isVisible(), true, "the README stays");
          assert.equal(await box.locator("h1").innerText(), "Guide");
          await alert.getByRole("button", { name: "Close" }).click();
          await alert.waitFor({ state: "detached" });
          await page.getByRole("button", { name: "Back to Projects" }).click();
        }
        assert.deepEqual(await argsOf(session, "open_external_url"), [{ url: "mailto:dev@example.com" }]);
      },
    );
  });
});

const change = (overrides) => ({
  id: overrides.path,
  originalPath: null,
  pathEscaped: false,
  originalPathEscaped: false,
  indexStatus: null,
  worktreeStatus: null,
  conflict: false,
  untracked: false,
  submoduleCommitChanged: false,
  submoduleModified: false,
  submoduleUntracked: false,
  stagedAdditions: null,
  stagedDeletions: null,
  stagedBinary: false,
  unstagedAdditions: null,
  unstagedDeletions: null,
  unstagedBinary: false,
  ...overrides,
});

describe("Git changes", () => {
  it("lists each change with its chips, shows conflicts alone and names the truncation; a failure keeps the snapshot", async () => {
    const changes = [
      change({ path: "src/new.ts", originalPath: "src/old.ts", indexStatus: "renamed", stagedAdditions: 3, stagedDeletions: 1 }),
      change({ path: "logo.png", indexStatus: "modified", stagedBinary: true, worktreeStatus: "modified" }),
      change({ path: "both.txt", conflict: true, indexStatus: "unmerged", worktreeStatus: "modified" }),
      change({ path: "bad\\x01name", untracked: true, pathEscaped: true }),
      ...Array.from({ length: 496 }, (_, n) => change({ path: `gen/${n}.txt`, worktreeStatus: "modified" })),
    ];
    const snapshot = { snapshotId: "0123456789abcdef", totalChanges: 750, stagedCount: 2, unstagedCount: 498, untrackedCount: 1, conflictCount: 1, truncated: true, changes };
    await withSession(
      { commands: startupCommands({ scan_builds: scanResult([entry("repo")]), inspect_project_changes: snapshot }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openProject(page, "repo");
        await page.getByRole("tab", { name: "Git" }).click();
        await page.getByRole("button", { name: "Inspect changes" }).click();
        await page.getByText("Showing the first 500 of 750 changes.").waitFor();
        assert.deepEqual(await argsOf(session, "inspect_project_changes"), [{ rootId: "work", folder: "repo", directoryIdentity: "identity-repo" }]);
        const rows = page.locator("[data-change-row]");
        assert.equal(await rows.count(), 500);
        const chips = (n) => rows.nth(n).locator(".MuiChip-label").allInnerTexts();
        assert.deepEqual(await chips(0), ["Staged: renamed (+3 -1)"]);
        assert.equal(await rows.nth(0).getByText("from src/old.ts").count(), 1);
        assert.deepEqual(await chips(1), ["Staged: modified (binary)", "Unstaged: modified"]);
        assert.deepEqual(await chips(2), ["Conflict"]);
        assert.deepEqual(await chips(3), ["Untracked"]);
        await rows.nth(3).getByText("This path contains control or non-UTF-8 bytes and is escaped for safe display.").waitFor();
        await page.getByText("Snapshot 0123456789ab", { exact: true }).waitFor();

        await session.fake.fail("inspect_project_changes", "Another operation is already using this project folder");
        await page.locator("[data-local-changes]").getByRole("button", { name: "Refresh" }).click();
        await page.getByText("Another operation is already using this project folder").waitFor();
        assert.equal(await rows.count(), 500, "the earlier snapshot stays");
      },
    );
  });

  it("shows a clean tree with four neutral counts", async () => {
    const clean = { snapshotId: "feedface00000000", totalChanges: 0, stagedCount: 0, unstagedCount: 0, untrackedCount: 0, conflictCount: 0, truncated: false, changes: [] };
    await withSession({ commands: startupCommands({ scan_builds: scanResult([entry("repo")]), inspect_project_changes: clean }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      await openProject(page, "repo");
      await page.getByRole("tab", { name: "Git" }).click();
      await page.getByRole("button", { name: "Inspect changes" }).click();
      await page.getByText("The working tree is clean.").waitFor();
      const counts = page.locator("[data-local-changes] .MuiChip-root");
      assert.deepEqual(await counts.allInnerTexts(), ["0 staged", "0 unstaged", "0 untracked", "0 conflicts"]);
      const colored = await counts.evaluateAll((chips) => chips.filter((chip) => !chip.className.includes("MuiChip-colorDefault")).length);
      assert.equal(colored, 0);
    });
  });
});

describe("the Overview's quick actions and the Settings tab's issues", () => {
  it("lists the quick actions in their order, and names an issue's place once", async () => {
    const issue = (message, line, column) => ({ code: "config-syntax", severity: "error", field: null, message, line, column });
    const config = projectConfig({
      state: "invalid",
      issues: [
        issue("Could not parse .vantorel.yaml: did not find expected key at line 3 column 1", 3, 1),
        issue("Unknown field `colour`", 5, 2),
      ],
    });
    const notes = entry("notes", { isGit: false, gitHealth: null, projectConfig: config });
    await withSession({ commands: startupCommands({ scan_builds: scanResult([notes]) }) }, async (session) => {
      const { page } = session;
      await openTable(session);
      await openProject(page, "notes");
      const actions = await page
        .getByRole("region", { name: "Quick actions" })
        .locator(":scope > div:nth-child(2) button")
        .evaluateAll((buttons) => buttons.map((button) => button.getAttribute("aria-label") ?? button.innerText.trim()));
      assert.deepEqual(actions, [
        "Reveal folder",
        "GitHub",
        "Terminal",
        "Open coding agent for notes",
        "Open TODO.md for notes",
        "Initialize Git",
        "Publish private",
        "Publish public",
        "Copy path",
        "Open Trash",
      ]);

      await page.getByRole("tab", { name: "Settings" }).click();
      const issues = await page
        .getByRole("region", { name: "Project configuration" })
        .getByRole("alert")
        .evaluateAll((alerts) => alerts.map((alert) => alert.innerText.trim()));
      assert.deepEqual(issues, [
        "Could not parse .vantorel.yaml: did not find expected key at line 3 column 1",
        "Unknown field `colour` (line 5, column 2)",
      ]);
    });
  });
});
