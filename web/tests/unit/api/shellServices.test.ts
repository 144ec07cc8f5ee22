import { describe, expect, it } from "vitest";
import {
  appVersion,
  drawsOwnWindowButtons,
  isWindowMaximized,
  operatingSystemName,
  pickFolder,
  restartApp,
} from "../../../src/api";
import { FAKE_TOKEN, installFakeShell } from "../fakeShell";

describe("folder picker", () => {
  it.each<[string, unknown, string | null]>([
    ["a chosen folder", "/home/dev/projects", "/home/dev/projects"],
    ["a cancelled dialog", null, null],
    ["an answer that is not a path", ["/a", "/b"], null],
  ])("answers %s", async (_label, answer, expected) => {
    const shell = installFakeShell();
    const frozen: boolean[] = [];
    shell.respond("plugin:dialog|open", (args) => {
      frozen.push(Object.isFrozen(args.options));
      return { ok: true, value: answer };
    });
    await expect(pickFolder()).resolves.toBe(expected);
    expect(shell.calls).toEqual([
      { token: FAKE_TOKEN, cmd: "plugin:dialog|open", args: { options: { directory: true, multiple: false } } },
    ]);
    expect(frozen).toEqual([true]);
  });

  it("rejects with the shell's text when the dialog fails", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:dialog|open", () => ({ ok: false, error: "No dialog portal" }));
    await expect(pickFolder()).rejects.toBe("No dialog portal");
  });
});

describe("shell services", () => {
  it("reads the version, restarts and reads the window state by their shell names", async () => {
    const shell = installFakeShell();
    shell.respond("plugin:app|version", () => ({ ok: true, value: "0.6.1" }));
    shell.respond("plugin:window|is_maximized", () => ({ ok: true, value: true }));
    await expect(appVersion()).resolves.toBe("0.6.1");
    await expect(restartApp()).resolves.toBeUndefined();
    await expect(isWindowMaximized()).resolves.toBe(true);
    expect(shell.calls.map((call) => [call.cmd, call.args])).toEqual([
      ["plugin:app|version", {}],
      ["plugin:process|restart", {}],
      ["plugin:window|is_maximized", {}],
    ]);
  });

  it.each<[string, boolean]>([
    ["windows", true],
    ["linux", false],
    ["macos", false],
    ["Windows", false],
  ])("on %s draws its own window buttons: %s", (os, expected) => {
    installFakeShell(os);
    expect(operatingSystemName()).toBe(os);
    expect(drawsOwnWindowButtons()).toBe(expected);
  });
});
