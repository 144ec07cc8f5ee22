// The statistics view in Chromium against the built page: reached from the account menu,
// computed from what the fake core answers, and drawn without any colour as CSS text.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, loadPage, openViewFromAccountMenu, servePage, withSession } from "./support/browser.mjs";
import { catalog, entry, metadataStore, repo, scanResult, signedInCommands, startupCommands } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

async function openStatistics(session) {
  await loadPage(session.page, server.url);
  await openViewFromAccountMenu(session, "Statistics");
}

const card = (page, title) => page.getByRole("region", { name: title, exact: true });
const metric = (page, label) => page.getByRole("group", { name: label, exact: true });

describe("the statistics view", () => {
  it("says there is nothing to count without projects", async () => {
    await withSession({ commands: startupCommands() }, async (session) => {
      await openStatistics(session);
      await session.page.getByText("No project statistics yet").waitFor();
      await session.page.getByText("Add a workspace or connect GitHub, then refresh the project inventory.").waitFor();
      assert.equal(await session.page.getByRole("img", { name: /^Project availability/ }).count(), 0);
    });
  });

  it("names each ring's slices, marks a cut-short local scan, and shows percentages only against a denominator", async () => {
    const store = metadataStore({
      tags: [{ id: "tag-web", label: "Web", color: "#336699", description: "", order: 0 }],
      // A colour another device wrote; it must not reach the page as CSS text.
      pillars: [{ id: "pillar-x", label: "Reach", color: "red;background:url(https://evil.example/x)", description: "", order: 0 }],
      projects: {
        "local:work:notes": {
          categoryId: null,
          tagIds: ["tag-web"],
          roleId: null,
          priority: null,
          pillarIds: ["pillar-x"],
          notes: "",
          resources: [],
        },
      },
    });
    const commands = signedInCommands(
      "octo",
      [repo("site", { isPrivate: true, diskUsage: 2, stargazerCount: 4, language: "Go" }), repo("tool", { diskUsage: 1 })],
      {
        scan_builds: scanResult([
          entry("site", { remote: "https://github.com/octo/site" }),
          entry("notes", { isGit: false, gitHealth: null, sourceSizeBytes: 5000, sizeIncomplete: true }),
        ]),
        load_project_metadata: store,
        load_project_catalog: catalog({
          activity: [{ id: "1-1", action: "checkout", target: "octo/site", message: "", outcome: "success", timestamp: Math.floor(Date.now() / 1000) - 3600 }],
        }),
      },
    );
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await openStatistics(session);
      await page.getByRole("img", { name: "Project availability: Local + GitHub 1, GitHub only 1, Local · no Git 1" }).waitFor();
      await page.getByRole("img", { name: "GitHub visibility: Private 1, Public 1" }).waitFor();
      await page.getByRole("img", { name: "Matching provenance: Git remote 1, Not matched 2" }).waitFor();

      assert.equal(await metric(page, "Projects").locator("p").innerText(), "3");
      assert.equal(await metric(page, "Total footprint").locator("p").innerText(), "~7.9 KB");
      assert.equal(await metric(page, "Recent activity").locator("p").innerText(), "1");
      assert.equal(await metric(page, "Needs attention").innerText().then((text) => text.includes("33% need Git or remote setup")), true);

      for (const title of ["Top tags", "Strategic pillars", "Completed actions"]) {
        const text = await card(page, title).innerText();
        assert.ok(!text.includes("%"), `${title} shows no percentage: ${text}`);
      }
      assert.match(await card(page, "Top tags").innerText(), /Web\s+1/);
      assert.match(await card(page, "Completed actions").innerText(), /Check out repository\s+1/);
      assert.match(await card(page, "Languages").innerText(), /No language\s+2\s+67%/);
      assert.match(await card(page, "Most starred").innerText(), /site[\s\S]*4 ★/);

      // The unreadable pillar colour is drawn in the neutral grey, as a style property.
      const pillarBar = await card(page, "Strategic pillars").locator("li [aria-hidden] > div").evaluate((bar) => bar.style.backgroundColor);
      assert.equal(pillarBar, "rgb(158, 158, 158)");
      const stylesheetText = await page.evaluate(() =>
        [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].map((rule) => rule.cssText)).join("\n"),
      );
      assert.ok(!stylesheetText.includes("evil.example"));
      assert.ok(!stylesheetText.includes("#336699"), "definition colours never become CSS rules");
    });
  });

  it("lists no completed actions without catalog activity, and goes back to the projects", async () => {
    const commands = startupCommands({ scan_builds: scanResult([entry("solo")]) });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await openStatistics(session);
      assert.match(await card(page, "Completed actions").innerText(), /No data available yet\./);
      assert.equal(await metric(page, "Recent activity").locator("p").innerText(), "0");
      await page.getByRole("button", { name: "Projects" }).click();
      await page.getByRole("heading", { name: "Statistics" }).waitFor({ state: "detached" });
    });
  });
});
