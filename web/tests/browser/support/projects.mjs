// Workspaces for the palette, confirmation, Git and runs suites: a linked project with
// configured commands (one destructive), a repository without a folder, and plain folders.

import { busyLabel, eventually, focusReached, shownProjects } from "./browser.mjs";
import { entry, repo, scanResult, signedInCommands } from "./fixtures.mjs";

export const DEPLOY = { index: 0, name: "Deploy", argv: ["./deploy.sh", "--prod"], destructive: true };
export const TEST = { index: 1, name: "Test", argv: ["npm", "test"], destructive: false };

export function configured(commands) {
  return {
    state: "loaded",
    source: ".vantorel.yaml",
    schemaVersion: 3,
    defaults: { category: null, role: null, priority: null, tags: [], pillars: [] },
    group: null,
    commands,
    iconDataUrl: null,
    fingerprint: "f".repeat(64),
    issues: [],
  };
}

export function linkedEntry(folder, overrides = {}) {
  const url = `git@github.com:octo/${folder}.git`;
  return entry(folder, { remote: url, remotes: [{ name: "origin", url }], ...overrides });
}

export const plainFolder = (folder) => entry(folder, { isGit: false, gitHealth: null });

/** Signed in as octo: "shop" linked with Deploy and Test, "api" on GitHub only, and the given folders. */
export function workspaceCommands({ folders = [], overrides = {} } = {}) {
  return signedInCommands("octo", [repo("shop"), repo("api")], {
    scan_builds: scanResult([linkedEntry("shop", { projectConfig: configured([DEPLOY, TEST]) }), ...folders]),
    ...overrides,
  });
}

/** Opens the palette with the keyboard, chooses `project` and answers the dialog. */
export async function paletteFor(page, project) {
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command Palette" });
  await palette.waitFor();
  await focusReached(palette.getByRole("combobox"));
  await page.keyboard.type(project);
  await page.keyboard.press("Enter");
  const chosen = page.getByRole("dialog", { name: project });
  // Keys typed before the search field has the focus would go nowhere.
  await focusReached(chosen.getByRole("combobox", { name: `Search commands for ${project}` }));
  return chosen;
}

/** Loads the page and waits until it settled on these project names. */
export async function startedOn(session, url, names) {
  await session.page.goto(url);
  await eventually(() => busyLabel(session.page), null);
  await eventually(async () => (await shownProjects(session.page)).sort(), [...names].sort());
}
