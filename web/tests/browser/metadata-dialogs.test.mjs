// The metadata editors in the built page: the bulk metadata dialog over two clones that share
// a GitHub key, the organization editor, the organize dialog and the resources manager, each
// saving the whole store, and each keeping its draft once storage turns read-only.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, servePage, withSession } from "./support/browser.mjs";
import { entry, metadataStore, repo, scanResult, signedInCommands } from "./support/fixtures.mjs";

const LOGIN = "octo";
const VIEWPORT = { width: 1720, height: 1000 };
const OFFLINE = "Portfolio storage is offline";

let server;
before(async () => {
  server = await servePage();
});
after(async () => {
  await server?.close();
});

const definition = (id, label, color = "#3987e5") => ({ id, label, color, description: "", order: 0 });
const record = (overrides = {}) => ({ categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [], ...overrides });

// Two clones of octo/app: "app" is matched to the repository, "app-copy" stays a local row that
// reads the same GitHub key through its remote.
const clones = () =>
  scanResult([
    entry("app", { remote: "https://github.com/octo/app.git", remotes: [{ name: "origin", url: "https://github.com/octo/app.git" }] }),
    entry("app-copy", { remote: "git@github.com:octo/app.git", remotes: [{ name: "origin", url: "git@github.com:octo/app.git" }] }),
  ]);

const vocabulary = (projects = {}) =>
  metadataStore({
    categories: [definition("cat-apps", "Apps")],
    tags: [definition("tag-known", "Known"), definition("tag-old", "Old")],
    roles: [definition("role-lead", "Lead")],
    pillars: [definition("pillar-growth", "Growth")],
    projects,
  });

/** The fake core stores what it is sent and answers it, as the real one does. */
function echoSaves() {
  window.__VANTOREL_FAKE_SHELL__.handle("save_project_metadata", (args) => args.store);
}

async function openTable(session) {
  await session.page.setViewportSize(VIEWPORT);
  await session.page.goto(server.url);
  await session.page.locator("tbody tr[data-project-row-key]").first().waitFor();
}

const savedStores = async (session) => (await session.calls()).filter((call) => call.cmd === "save_project_metadata").map((call) => call.args.store);

const MODES = "Unchanged|Set|Clear|Add|Remove|Replace";

const literally = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Picks an option of a select, whose name is its label followed by its current value, and waits
 * for that value; on a loaded machine a click can land while the list is still opening, so a
 * choice that did not take is made again. A click that met no option leaves the list open, and
 * an open list hides the dialog below it, select and all: a retry then clicks the option again.
 */
async function choose(page, scope, field, option) {
  const name = MODES.split("|").includes(option) ? new RegExp(`^${field} (${MODES})$`) : new RegExp(`^${field} `);
  const chosen = scope.getByRole("combobox", { name: new RegExp(`^${literally(field)} ${literally(option)}$`) });
  const choice = page.getByRole("option", { name: option, exact: true });
  for (let attempt = 1; ; attempt++) {
    if (attempt === 1 || !(await choice.isVisible())) await scope.getByRole("combobox", { name }).click();
    await choice.click();
    try {
      await chosen.waitFor({ timeout: 5000 });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

/** Types labels into a free-text multiple choice, each confirmed with Enter. */
async function typeChips(scope, field, labels) {
  const input = scope.getByRole("combobox", { name: field, exact: true });
  for (const label of labels) {
    await input.fill(label);
    await input.press("Enter");
  }
}

describe("bulk metadata dialog", () => {
  it("applies every mode of every field to two rows that share a key, creating each typed label once", async () => {
    const initial = vocabulary({
      "local:work:app": record({ categoryId: "cat-apps", tagIds: ["tag-old"], roleId: "role-lead", priority: 2, pillarIds: ["pillar-growth"], notes: "keep" }),
      "local:work:app-copy": record({ tagIds: ["tag-known"] }),
    });
    await withSession(
      { commands: signedInCommands(LOGIN, [repo("app")], { scan_builds: clones(), load_project_metadata: initial }), setup: echoSaves },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("checkbox", { name: "Select app", exact: true }).check();
        await page.getByRole("checkbox", { name: "Select app-copy", exact: true }).check();
        const dialog = page.getByRole("dialog", { name: "Edit metadata for 2 projects" });
        const apply = async (steps) => {
          await page.getByRole("button", { name: "Edit metadata…" }).click();
          await dialog.waitFor();
          assert.equal(await dialog.getByRole("button", { name: "Apply to 2" }).isDisabled(), true, "nothing to apply yet");
          await steps();
          const count = (await savedStores(session)).length;
          await dialog.getByRole("button", { name: "Apply to 2" }).click();
          await session.waitForCalls("save_project_metadata", count + 1);
          await dialog.waitFor({ state: "hidden" });
          return (await savedStores(session)).at(-1);
        };
        const records = (store) => ["local:work:app", "local:work:app-copy", "github:octo/app"].map((key) => store.projects[key]);

        const first = await apply(async () => {
          await choose(page, dialog, "Category", "Set");
          await dialog.getByRole("combobox", { name: "Category value" }).fill("Games");
          await choose(page, dialog, "Tags", "Add");
          await typeChips(dialog, "Tag values", ["known", "Fresh"]);
          await choose(page, dialog, "Role", "Set");
          await dialog.getByRole("combobox", { name: "Role value" }).fill("lead");
          await choose(page, dialog, "Priority", "Set");
          await choose(page, dialog, "Priority value", "5 — Highest");
          await choose(page, dialog, "Pillars", "Replace");
          await typeChips(dialog, "Pillar values", ["Growth"]);
          await choose(page, dialog, "Notes", "Set");
          await dialog.getByRole("textbox", { name: "Notes value" }).fill("bulk note");
        });
        const games = first.categories.filter((item) => item.label === "Games");
        const fresh = first.tags.filter((item) => item.label === "Fresh");
        assert.equal(games.length, 1, "one shared category");
        assert.equal(fresh.length, 1, "one shared tag");
        assert.equal(first.roles.length, 1, "a label in another case reuses the role");
        const [app, copy, shared] = records(first);
        for (const item of [app, copy, shared]) {
          assert.deepEqual(
            [item.categoryId, item.roleId, item.priority, item.pillarIds, item.notes],
            [games[0].id, "role-lead", 5, ["pillar-growth"], "bulk note"],
          );
        }
        assert.deepEqual(app.tagIds, ["tag-old", "tag-known", fresh[0].id], "added after its own, kept once");
        assert.deepEqual(copy.tagIds, ["tag-known", fresh[0].id]);
        assert.deepEqual(shared, copy, "the shared key holds the later row's result");

        const second = await apply(async () => {
          await choose(page, dialog, "Category", "Clear");
          await choose(page, dialog, "Tags", "Remove");
          await typeChips(dialog, "Tag values", ["Known"]);
          await choose(page, dialog, "Role", "Clear");
          await choose(page, dialog, "Priority", "Clear");
          await choose(page, dialog, "Pillars", "Clear");
          await choose(page, dialog, "Notes", "Clear");
        });
        for (const item of records(second)) {
          assert.deepEqual([item.categoryId, item.roleId, item.priority, item.pillarIds, item.notes], [null, null, null, [], ""]);
        }
        assert.deepEqual(records(second).map((item) => item.tagIds), [["tag-old", fresh[0].id], [fresh[0].id], [fresh[0].id]]);

        const third = await apply(async () => {
          await choose(page, dialog, "Tags", "Replace");
          await typeChips(dialog, "Tag values", ["Old", "old"]);
          await choose(page, dialog, "Pillars", "Add");
          await typeChips(dialog, "Pillar values", ["Vision"]);
        });
        const vision = third.pillars.find((item) => item.label === "Vision");
        assert.deepEqual(records(third).map((item) => [item.tagIds, item.pillarIds]), Array(3).fill([["tag-old"], [vision.id]]));

        const fourth = await apply(async () => {
          await choose(page, dialog, "Tags", "Clear");
          await choose(page, dialog, "Pillars", "Remove");
          await typeChips(dialog, "Pillar values", ["vision"]);
        });
        assert.deepEqual(records(fourth).map((item) => [item.tagIds, item.pillarIds]), Array(3).fill([[], []]));

        // Remove mode creates nothing: an unknown label stops the apply before any save.
        const count = (await savedStores(session)).length;
        await page.getByRole("button", { name: "Edit metadata…" }).click();
        await choose(page, dialog, "Tags", "Remove");
        await typeChips(dialog, "Tag values", ["Nope"]);
        await dialog.getByRole("button", { name: "Apply to 2" }).click();
        await dialog.getByText("Remove mode only accepts existing tags: Nope").waitFor();
        assert.equal((await savedStores(session)).length, count);
      },
    );
  });

  it("keeps the draft for copying and refuses to apply once storage turns read-only", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [repo("app")], { scan_builds: clones(), load_project_metadata: vocabulary() }),
        failures: { save_project_metadata: OFFLINE },
        setup: () =>
          window.__VANTOREL_FAKE_SHELL__.handle("project_metadata_storage_status", (_, n) => ({ readOnly: n > 0, warning: n > 0 ? "Cloud folder unavailable" : null })),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("checkbox", { name: "Select app", exact: true }).check();
        await page.getByRole("checkbox", { name: "Select app-copy", exact: true }).check();
        await page.getByRole("button", { name: "Edit metadata…" }).click();
        const dialog = page.getByRole("dialog", { name: "Edit metadata for 2 projects" });
        await choose(page, dialog, "Notes", "Set");
        await dialog.getByRole("textbox", { name: "Notes value" }).fill("draft to keep");
        await dialog.getByRole("button", { name: "Apply to 2" }).click();
        await dialog.getByText(OFFLINE).waitFor();
        await dialog.getByText("This draft is preserved for copying.", { exact: false }).waitFor();
        assert.equal(await dialog.getByRole("textbox", { name: "Notes value" }).inputValue(), "draft to keep");
        assert.equal(await dialog.getByRole("button", { name: "Apply to 2" }).isDisabled(), true);
        await dialog.getByRole("button", { name: "Cancel" }).click();
        assert.equal(await page.getByRole("button", { name: "Edit metadata…" }).isDisabled(), true, "closed while read-only, it cannot reopen");
      },
    );
  });
});

describe("organization editor", () => {
  it("deletes a definition from every project, numbers new labels and blocks on a problem in another tab", async () => {
    const initial = metadataStore({
      categories: [definition("cat-apps", "Apps")],
      tags: [definition("tag-1", "New tag"), definition("tag-2", "Keep")],
      roles: [definition("role-a", "Owner"), definition("role-b", "Helper")],
      projects: {
        "local:work:one": record({ categoryId: "cat-apps", tagIds: ["tag-1", "tag-2"] }),
        "local:work:two": record({ categoryId: "cat-apps" }),
      },
    });
    await withSession(
      {
        commands: signedInCommands(LOGIN, [], { scan_builds: scanResult([entry("one"), entry("two")]), load_project_metadata: initial }),
        setup: echoSaves,
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Filters" }).click();
        await page.getByRole("button", { name: "Manage labels" }).click();
        const dialog = page.getByRole("dialog", { name: "Manage project organization" });
        await dialog.getByRole("button", { name: "Delete category" }).click();
        await dialog.getByRole("tab", { name: "Tags" }).click();
        for (let n = 0; n < 3; n++) await dialog.getByRole("button", { name: "Add tag" }).click();
        const names = await dialog.getByRole("textbox", { name: "Name" }).evaluateAll((inputs) => inputs.map((input) => input.value));
        assert.deepEqual(names, ["New tag", "Keep", "New tag 2", "New tag 3", "New tag 4"]);
        await dialog.getByRole("button", { name: "Delete tag" }).first().click();
        await dialog.getByRole("tab", { name: "Roles" }).click();
        await dialog.getByRole("textbox", { name: "Name" }).nth(1).fill(" owner ");
        await dialog.getByRole("tab", { name: "Categories" }).click();
        await dialog.getByText("Roles contain duplicate name “owner”").waitFor();
        assert.equal(await dialog.getByRole("button", { name: "Save changes" }).isDisabled(), true);
        await dialog.getByRole("tab", { name: "Roles" }).click();
        await dialog.getByRole("textbox", { name: "Name" }).nth(1).fill("Reviewer");
        // A load that moves no older page's key saves nothing.
        assert.equal((await savedStores(session)).length, 0);
        await dialog.getByRole("button", { name: "Save changes" }).click();
        await session.waitForCalls("save_project_metadata");
        await dialog.waitFor({ state: "hidden" });
        const [saved] = await savedStores(session);
        assert.deepEqual(saved.categories, []);
        assert.deepEqual(saved.tags.map((tag) => [tag.label, tag.order]), [["Keep", 0], ["New tag 2", 1], ["New tag 3", 2], ["New tag 4", 3]]);
        assert.deepEqual(saved.roles.map((role) => role.label), ["Owner", "Reviewer"]);
        assert.deepEqual(
          ["local:work:one", "local:work:two"].map((key) => [saved.projects[key].categoryId, saved.projects[key].tagIds]),
          [[null, ["tag-2"]], [null, []]],
        );
      },
    );
  });

  it("keeps its draft and refuses to save once storage turns read-only", async () => {
    await withSession(
      {
        commands: signedInCommands(LOGIN, [], { scan_builds: scanResult([entry("one")]), load_project_metadata: vocabulary() }),
        failures: { save_project_metadata: OFFLINE },
        setup: () =>
          window.__VANTOREL_FAKE_SHELL__.handle("project_metadata_storage_status", (_, n) => ({ readOnly: n > 0, warning: null })),
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Filters" }).click();
        await page.getByRole("button", { name: "Manage labels" }).click();
        const dialog = page.getByRole("dialog", { name: "Manage project organization" });
        await dialog.getByRole("textbox", { name: "Name" }).fill("Applications");
        await dialog.getByRole("button", { name: "Save changes" }).click();
        await dialog.getByText(OFFLINE).waitFor();
        await dialog.getByText("This draft is preserved for copying.", { exact: false }).waitFor();
        assert.equal(await dialog.getByRole("textbox", { name: "Name" }).inputValue(), "Applications");
        assert.equal(await dialog.getByRole("button", { name: "Save changes" }).isDisabled(), true);
      },
    );
  });
});

async function openSettings(page, name) {
  await page.getByRole("button", { name: `Open project workspace for ${name}`, exact: true }).click();
  await page.getByRole("region", { name: `${name} project workspace` }).waitFor();
  await page.getByRole("tab", { name: "Settings" }).click();
}

describe("organize dialog", () => {
  it("reuses a label typed in another case, creates new tags once, saves null for no priority and keeps the stored resources", async () => {
    const site = { id: "res-1", label: "Site", url: "https://app.example.com", kind: "website", provider: "", environment: null, notes: "", pinned: false, source: "manual", sourceKey: null, evidence: null, createdAt: 1, updatedAt: 1 };
    const initial = vocabulary({ "local:work:one": record({ priority: 3, tagIds: ["tag-known", "tag-gone"], resources: [site] }) });
    await withSession(
      {
        commands: signedInCommands(LOGIN, [], { scan_builds: scanResult([entry("one")]), load_project_metadata: initial }),
        setup: echoSaves,
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await openSettings(page, "one");
        await page.getByRole("button", { name: "Edit", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Organize one" });
        const tags = await dialog.locator(".MuiChip-label").allInnerTexts();
        assert.deepEqual(tags, ["Known"], "a stored id missing from the store is left out");
        await dialog.getByRole("combobox", { name: "Primary category" }).fill("APPS");
        await typeChips(dialog, "Custom tags", ["Alpha", "Beta"]);
        await choose(page, dialog, "Priority", "No priority");
        // A load that moves no older page's key saves nothing.
        assert.equal((await savedStores(session)).length, 0);
        await dialog.getByRole("button", { name: "Save", exact: true }).click();
        await session.waitForCalls("save_project_metadata");
        await dialog.waitFor({ state: "hidden" });
        const [saved] = await savedStores(session);
        const saved1 = saved.projects["local:work:one"];
        assert.equal(saved.categories.length, 1);
        assert.equal(saved1.categoryId, "cat-apps");
        const created = saved.tags.slice(2);
        assert.deepEqual(created.map((tag) => [tag.label, tag.color, tag.order]), [["Alpha", "#e66767", 2], ["Beta", "#9085e9", 3]]);
        assert.deepEqual(saved1.tagIds, ["tag-known", ...created.map((tag) => tag.id)]);
        assert.equal(saved1.priority, null);
        assert.deepEqual(saved1.resources, [site]);
      },
    );
  });
});

describe("project resources", () => {
  it("adds a resource with its provider detected, hides the suggestion it saves and stops at 100", async () => {
    const suggestion = { key: "vercel:app", label: "Vercel deployment", url: "https://one.vercel.app", kind: "hosting", provider: "Vercel", environment: "production", source: "detected", evidence: "vercel.json" };
    await withSession(
      {
        commands: signedInCommands(LOGIN, [], {
          scan_builds: scanResult([entry("one", { resourceSuggestions: [suggestion] })]),
          load_project_metadata: vocabulary(),
        }),
        setup: echoSaves,
      },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Open project workspace for one", exact: true }).click();
        await page.getByRole("tab", { name: "Resources" }).click();
        await page.getByText("1 evidence-based suggestion available.").waitFor();
        await page.getByRole("button", { name: "Manage" }).click();
        const dialog = page.getByRole("dialog", { name: "Project resources · one" });
        await dialog.getByRole("button", { name: "Review & add" }).click();
        await dialog.getByRole("textbox", { name: "Label" }).fill("Production site");
        await dialog.getByRole("button", { name: "Add resource" }).last().click();
        await dialog.getByRole("button", { name: "Add resource" }).click();
        await dialog.getByRole("textbox", { name: "Label" }).fill("Errors");
        await dialog.getByRole("textbox", { name: "URL" }).fill("https://ONE.vercel.app/");
        await dialog.getByText("This URL is already saved for the project").waitFor();
        await dialog.getByRole("textbox", { name: "URL" }).fill("https://octo.sentry.io/issues");
        await dialog.getByRole("textbox", { name: "Provider" }).click();
        assert.equal(await dialog.getByRole("textbox", { name: "Provider" }).inputValue(), "Sentry", "filled on leaving the URL");
        await dialog.getByRole("button", { name: "Add resource" }).last().click();
        assert.equal(await dialog.locator("[data-resource-suggestion]").count(), 0);
        await dialog.getByRole("button", { name: "Save resources" }).click();
        await session.waitForCalls("save_project_metadata");
        await dialog.waitFor({ state: "hidden" });
        const [saved] = await savedStores(session);
        const resources = saved.projects["local:work:one"].resources;
        assert.deepEqual(
          resources.map((item) => [item.label, item.url, item.provider, item.source, item.sourceKey, item.environment]),
          [
            ["Errors", "https://octo.sentry.io/issues", "Sentry", "manual", null, null],
            ["Production site", "https://one.vercel.app", "Vercel", "detected", "vercel:app", "production"],
          ],
        );
        assert.equal(await page.locator("[data-saved-resource]").count(), 2);
        assert.equal(await page.getByText("evidence-based suggestion", { exact: false }).count(), 0);
      },
    );
  });

  it("cannot add a 101st resource", async () => {
    const many = Array.from({ length: 100 }, (_, n) => ({
      id: `r-${n}`, label: `Link ${n}`, url: `https://example.com/${n}`, kind: "other", provider: "", environment: null, notes: "", pinned: false, source: "manual", sourceKey: null, evidence: null, createdAt: 1, updatedAt: 1,
    }));
    await withSession(
      { commands: signedInCommands(LOGIN, [], { scan_builds: scanResult([entry("one")]), load_project_metadata: vocabulary({ "local:work:one": record({ resources: many }) }) }) },
      async (session) => {
        const { page } = session;
        await openTable(session);
        await page.getByRole("button", { name: "Open project workspace for one", exact: true }).click();
        await page.getByRole("tab", { name: "Resources" }).click();
        await page.getByRole("button", { name: "Manage" }).click();
        const dialog = page.getByRole("dialog", { name: "Project resources · one" });
        await dialog.getByRole("button", { name: "Delete resource" }).first().click();
        assert.equal(await dialog.getByRole("button", { name: "Add resource" }).isDisabled(), false, "99 may take one more");
        await dialog.getByRole("button", { name: "Cancel" }).click();
        await page.getByRole("button", { name: "Manage" }).click();
        assert.equal(await dialog.getByRole("button", { name: "Add resource" }).isDisabled(), true, "reopened with 100");
      },
    );
  });
});

