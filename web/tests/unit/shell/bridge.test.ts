import { describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../../../src/shell/bridge";
import { holdSubscription, listenLocalFsChanged } from "../../../src/api";
import { installFakeShell, removeFakeShell } from "../fakeShell";

function subscriptionIds(): Responder {
  let next = 0;
  return () => ({ ok: true, value: ++next });
}
type Responder = Parameters<ReturnType<typeof installFakeShell>["respond"]>[1];

describe("invoke", () => {
  it("rejects with a sentence when the shell's handler is missing", async () => {
    removeFakeShell();
    await expect(invoke("has_github_token")).rejects.toBe("The Vantorel shell bridge is unavailable");
  });

  it.each<[string, unknown]>([
    ["no envelope", undefined],
    ["an envelope without ok", { value: 1 }],
    ["a non-object", "yes"],
  ])("rejects an answer with %s", async (_label, reply) => {
    const shell = installFakeShell();
    shell.respond("workspace_revision", () => reply as never);
    await expect(invoke("workspace_revision")).rejects.toBe(
      "The Vantorel shell sent an unreadable answer to workspace_revision",
    );
  });

  it("reads a missing value of a successful call as null", async () => {
    const shell = installFakeShell();
    shell.respond("open_system_trash", () => ({ ok: true }));
    await expect(invoke("open_system_trash")).resolves.toBeNull();
  });
});

describe("events", () => {
  it("delivers each event to every handler of its name with the handler's id", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:event|listen", subscriptionIds());
    const first: unknown[] = [];
    const second: unknown[] = [];
    const other: unknown[] = [];
    await listenLocalFsChanged((event) => first.push(event));
    await listen("local-fs-changed", (event) => second.push(event));
    await listen("app-update-progress", (event) => other.push(event));
    const payload = { generation: 7, changes: [{ rootId: "r", folder: "a" }], fullRescan: false };
    shell.emit("local-fs-changed", payload);

    expect(first).toEqual([{ event: "local-fs-changed", id: 1, payload }]);
    expect(second).toEqual([{ event: "local-fs-changed", id: 2, payload }]);
    expect(other).toEqual([]);
    expect(shell.callsOf("plugin:event|listen").map((call) => call.args)).toEqual([
      { event: "local-fs-changed" },
      { event: "local-fs-changed" },
      { event: "app-update-progress" },
    ]);
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:event|listen", subscriptionIds());
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const received: unknown[] = [];
    await listen("vantorel://resize", () => {
      throw new Error("broken view");
    });
    await listen("vantorel://resize", (event) => received.push(event.payload));
    shell.emit("vantorel://resize", { width: 800 });
    expect(received).toEqual([{ width: 800 }]);
    expect(consoleError).toHaveBeenCalledOnce();
  });

  it("stops delivery and tells the shell once when unsubscribed", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:event|listen", subscriptionIds());
    const received: unknown[] = [];
    const unsubscribe = await listen("app-update-progress", (event) => received.push(event.payload));
    shell.emit("app-update-progress", { downloaded: 1, total: 10, finished: false });
    await unsubscribe();
    await unsubscribe();
    shell.emit("app-update-progress", { downloaded: 10, total: 10, finished: true });

    expect(received).toEqual([{ downloaded: 1, total: 10, finished: false }]);
    expect(shell.callsOf("plugin:event|unlisten").map((call) => call.args)).toEqual([
      { event: "app-update-progress", id: 1 },
    ]);
  });

  it("ignores dispatched messages that are not events", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:event|listen", subscriptionIds());
    const received: unknown[] = [];
    await listen("local-fs-changed", (event) => received.push(event));
    const bridge = (window as unknown as { __VANTOREL_BRIDGE__: { dispatch(message: unknown): void } })
      .__VANTOREL_BRIDGE__;
    for (const message of [null, "local-fs-changed", { payload: 1 }, { event: 5 }]) {
      bridge.dispatch(message);
    }
    expect(received).toEqual([]);
  });

  it("rejects a subscription the shell refuses", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:event|listen", () => ({ ok: false, error: "plugin:event|listen is not allowed" }));
    await expect(listen("local-fs-changed", () => {})).rejects.toBe("plugin:event|listen is not allowed");
  });
});

describe("holding a subscription", () => {
  function pending() {
    let resolve!: (unsubscribe: () => Promise<void>) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<() => Promise<void>>((ok, fail) => {
      resolve = ok;
      reject = fail;
    });
    return { promise, resolve, reject };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("undoes at once a subscription that resolves after its owner went away", async () => {
    const subscription = pending();
    const unsubscribe = vi.fn(async () => {});
    const release = holdSubscription(subscription.promise);
    release();
    subscription.resolve(unsubscribe);
    await settle();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it("undoes a resolved subscription once on release", async () => {
    const subscription = pending();
    const unsubscribe = vi.fn(async () => {});
    const release = holdSubscription(subscription.promise);
    subscription.resolve(unsubscribe);
    await settle();
    expect(unsubscribe).not.toHaveBeenCalled();
    release();
    release();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it("reports a failure only while the owner is there", async () => {
    const early = pending();
    const late = pending();
    const failures: unknown[] = [];
    holdSubscription(early.promise, (error) => failures.push(error));
    const releaseLate = holdSubscription(late.promise, (error) => failures.push(error));
    releaseLate();
    early.reject("watch failed");
    late.reject("too late");
    await settle();
    expect(failures).toEqual(["watch failed"]);
  });

  it("ends a real subscription through the shell when the owner goes away first", async () => {
    const shell = installFakeShell();
    let answer!: () => void;
    shell.respond("plugin:event|listen", () => new Promise((resolve) => (answer = () => resolve({ ok: true, value: 4 }))));
    const received: unknown[] = [];
    const release = holdSubscription(listen("local-fs-changed", (event) => received.push(event)));
    await settle();
    release();
    answer();
    await settle();
    shell.emit("local-fs-changed", { generation: 1, changes: [], fullRescan: true });
    expect(received).toEqual([]);
    expect(shell.callsOf("plugin:event|unlisten").map((call) => call.args)).toEqual([
      { event: "local-fs-changed", id: 4 },
    ]);
  });
});
