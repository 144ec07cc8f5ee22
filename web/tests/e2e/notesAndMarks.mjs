// What the table's rows show and keep of a folder's own: its notes, through the Organize dialog,
// its favourite and pinned marks, through Quick Launch, and the notes the core stores by key.

import { WAIT } from "./app.mjs";

// Row buttons are pressed by the keyboard: the table re-sorts as folders come and go, and a
// tooltip left by the last row menu may cover another row's button.
async function organize(page, name) {
  await page.getByRole("button", { name: `More actions for ${name}`, exact: true }).press("Enter");
  await page.getByRole("menuitem", { name: /^Organize\.\.\./ }).click();
  const dialog = page.getByRole("dialog", { name: `Organize ${name}`, exact: true });
  await dialog.waitFor(WAIT);
  return dialog;
}

export async function shownNotes(page, name) {
  const dialog = await organize(page, name);
  const notes = await dialog.getByRole("textbox", { name: "Purpose / notes" }).inputValue();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "hidden", ...WAIT });
  return notes;
}

export async function saveNotes(page, name, notes) {
  const dialog = await organize(page, name);
  await dialog.getByRole("textbox", { name: "Purpose / notes" }).fill(notes);
  await dialog.getByRole("button", { name: "Save", exact: true }).click();
  await dialog.waitFor({ state: "hidden", ...WAIT });
}

/** The labels of the row's Quick Launch entries for its marks ("Add to favorites", "Unpin project", …). */
export async function markEntries(page, name) {
  await page.getByRole("button", { name: `Open Quick Launch for ${name}`, exact: true }).press("Enter");
  const panel = page.getByRole("dialog", { name: `Quick Launch for ${name}`, exact: true });
  await panel.waitFor(WAIT);
  const labels = [];
  for (const label of ["Pin project", "Unpin project", "Add to favorites", "Remove from favorites"]) {
    if ((await panel.getByRole("button", { name: label, exact: true }).count()) > 0) labels.push(label);
  }
  await page.keyboard.press("Escape");
  await panel.waitFor({ state: "hidden", ...WAIT });
  return labels;
}

export async function toggleMark(page, name, label) {
  await page.getByRole("button", { name: `Open Quick Launch for ${name}`, exact: true }).press("Enter");
  const panel = page.getByRole("dialog", { name: `Quick Launch for ${name}`, exact: true });
  await panel.getByRole("button", { name: label, exact: true }).click();
  await panel.waitFor({ state: "hidden", ...WAIT });
}

/** The notes of every record the core stores, by key. */
export const storedNotes = async (core) =>
  Object.fromEntries(Object.entries((await core.call("load_project_metadata")).projects).map(([key, record]) => [key, record.notes]));

/** Adds records with these notes, by key, to the store through the core, as an earlier page saved them. */
export async function saveStoredNotes(core, notesByKey) {
  const store = await core.call("load_project_metadata");
  const record = (notes) => ({ categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes, resources: [] });
  const added = Object.fromEntries(Object.entries(notesByKey).map(([key, notes]) => [key, record(notes)]));
  await core.call("save_project_metadata", { store: { ...store, projects: { ...store.projects, ...added } } });
}
