// A deletion batch through the shell against the page's real command client and a fake shell
// whose deletions answer in an order the test chooses: what the batch reports when some of its
// repositories wait for a new authorization, before it and once the batch ends after it.

import { afterEach, describe, expect, it } from "vitest";
import { isDeletionReauthorizationError, type DeletionProgress } from "../../../../src/api";
import { ShellController } from "../../../../src/views/shell/ShellController";
import { installFakeShell, removeFakeShell, type Envelope, type FakeShell } from "../../fakeShell";
import { local, MemoryStorage, repo } from "../../models/fixtures";

const ok = (value: unknown = null) => ({ ok: true as const, value });
const refused = (error: string) => ({ ok: false as const, error });

const REFUSED = "GitHub repository deletion failed (403 Forbidden): Must have admin rights to Repository. Authorize repository deletion again to continue.";
const NOT_AUTHORIZED = "Repository deletion requires a separate GitHub authorization. Approve deletion access and try again.";
const NOT_FOUND = "GitHub repository deletion failed (404 Not Found): Not Found";
const UNREACHABLE = "Could not contact GitHub: The DELETE request to https://api.github.com/repos/octo/lib-c failed: Connection reset by peer";

const deleted = ok({ status: "deleted", removedRemotes: [], warning: null, authorizationMessage: null });
const answers: Record<string, Envelope> = {
  "lib-a": refused(NOT_FOUND),
  "lib-b": ok({ status: "reauthorization-required", removedRemotes: [], warning: null, authorizationMessage: REFUSED }),
  "lib-c": refused(UNREACHABLE),
  "lib-d": refused(NOT_AUTHORIZED),
  notes: deleted,
};

const orders = (names: string[]): string[][] =>
  names.length <= 1 ? [names] : names.flatMap((first) => orders(names.filter((name) => name !== first)).map((rest) => [first, ...rest]));

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function signedIn(shell: FakeShell, names: string[]) {
  shell.respond("fetch_all_repos", () => ok({ login: "octo", repos: names.map((name) => repo(name)) }));
  shell.respond("scan_builds", () => ok({ roots: [], revision: "rev-1", entries: [local("unrelated")], rootErrors: [], catalogChanged: false }));
  shell.respond("load_project_catalog", () => ok({ schemaVersion: 4, links: [], protections: [], activity: [], discoveries: [], discoveryTrackingStartedAt: null, agentSessions: [] }));
  const storage = Object.assign(new MemoryStorage(), { removeItem(this: MemoryStorage, key: string) { this.items.delete(key); } });
  const controller = new ShellController(storage);
  await controller.fullScan();
  expect(await controller.loadInventory()).toBe(true);
  return controller;
}

/** Deletes `names`; each deletion answers once the one before it in `order` has answered. */
async function deleteInOrder(shell: FakeShell, controller: ShellController, names: string[], order: string[], earlier?: DeletionProgress) {
  const waiting = new Map<string, () => void>();
  shell.respond("delete_repo", (args) => {
    const name = (args.request as { name: string }).name;
    return new Promise((resolve) => waiting.set(name, () => resolve(answers[name])));
  });
  const outcome = controller.onDelete(names, earlier).then(
    () => null,
    (error: unknown) => error,
  );
  while (waiting.size < names.length) await tick();
  for (const name of order) {
    waiting.get(name)?.();
    await tick();
  }
  return outcome;
}

afterEach(() => removeFakeShell());

describe("a deletion batch with repositories waiting for a new authorization", () => {
  // Each case: the batch, the report of its first pass, the repositories that wait, and the report
  // once those are deleted after the new authorization.
  it.each([
    [["lib-a", "lib-b"], `Deleted 0, failed 2 (lib-a: ${NOT_FOUND})`, ["lib-b"], `Deleted 1, failed 1 (lib-a: ${NOT_FOUND})`],
    [
      ["lib-c", "lib-b", "notes", "lib-a"],
      `Deleted 1, failed 3 (lib-c: ${UNREACHABLE}; lib-a: ${NOT_FOUND})`,
      ["lib-b"],
      `Deleted 2, failed 2 (lib-c: ${UNREACHABLE}; lib-a: ${NOT_FOUND})`,
    ],
    [["lib-a", "lib-d", "lib-b"], `Deleted 0, failed 3 (lib-a: ${NOT_FOUND})`, ["lib-b", "lib-d"], `Deleted 2, failed 1 (lib-a: ${NOT_FOUND})`],
  ])("%j names every failure of its own with its sentence, whatever the order of the answers", async (names, first, waiting, last) => {
    for (const order of orders(names)) {
      const shell = installFakeShell();
      const controller = await signedIn(shell, names);
      const error = await deleteInOrder(shell, controller, names, order);
      const context = `answers in the order ${JSON.stringify(order)}`;
      expect(controller.getState().message, context).toMatchObject({ severity: "error", message: first });
      expect(isDeletionReauthorizationError(error), context).toBe(true);
      if (!isDeletionReauthorizationError(error)) continue;
      expect([...error.targets].sort(), context).toEqual(waiting);

      // The new authorization was granted: the waiting ones are deleted now.
      for (const name of waiting) answers[name] = deleted;
      try {
        expect(await deleteInOrder(shell, controller, [...error.targets], [...error.targets].reverse(), error.progress), context).toBeNull();
      } finally {
        answers["lib-b"] = ok({ status: "reauthorization-required", removedRemotes: [], warning: null, authorizationMessage: REFUSED });
        answers["lib-d"] = refused(NOT_AUTHORIZED);
      }
      expect(controller.getState().message, context).toMatchObject({ severity: "error", message: last });
      expect(controller.getState().repos?.map((entry) => entry.name).sort(), context).toEqual(names.filter((name) => name === "lib-a" || name === "lib-c").sort());
      removeFakeShell();
    }
  });

  it("keeps the messages of a batch that failed for no reason of its own", async () => {
    const names = ["notes", "lib-b"];
    const shell = installFakeShell();
    const controller = await signedIn(shell, names);
    const error = await deleteInOrder(shell, controller, names, ["lib-b", "notes"]);
    expect(controller.getState().message).toMatchObject({ severity: "error", message: `Deleted 1, failed 1 (lib-b: ${REFUSED})` });
    if (!isDeletionReauthorizationError(error)) throw new Error("the batch did not wait for a new authorization");
    answers["lib-b"] = deleted;
    try {
      expect(await deleteInOrder(shell, controller, [...error.targets], [...error.targets], error.progress)).toBeNull();
    } finally {
      answers["lib-b"] = ok({ status: "reauthorization-required", removedRemotes: [], warning: null, authorizationMessage: REFUSED });
    }
    expect(controller.getState().message).toMatchObject({ severity: "success", message: "Deleted 1 repo" });
  });
});
