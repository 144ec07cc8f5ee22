// Connects the page's bridge to vantorel-ipc, the headless driver of the real AppState and
// dispatcher: every postMessage becomes one JSON line to the driver and resolves with the
// driver's answer in the shell's envelope form.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export interface IpcSession {
  readonly home: string;
  close(): Promise<number | null>;
}

export function driverPath(): string | undefined {
  return process.env.VANTOREL_IPC;
}

/** Starts the driver with a fresh home and installs the bridge on the global window. */
export function startIpcSession(prepare?: (home: string) => void): IpcSession {
  const program = driverPath();
  if (!program) throw new Error("VANTOREL_IPC is not set");
  const home = mkdtempSync(join(tmpdir(), "vantorel-ipc-page-"));
  prepare?.(home);
  const child: ChildProcessWithoutNullStreams = spawn(program, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data") },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const pending = new Map<number, (envelope: unknown) => void>();
  let nextId = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line) as { id?: number; ok?: boolean; value?: unknown; error?: string };
    if (typeof message.id !== "number") return;
    const resolve = pending.get(message.id);
    pending.delete(message.id);
    resolve?.(message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error });
  });
  const target = globalThis as unknown as Record<string, unknown>;
  target.window = globalThis;
  target.__VANTOREL_SHELL__ = { token: "ipc-session", os: "linux" };
  target.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message: { cmd: string; args: Record<string, unknown> }) {
          const id = nextId++;
          return new Promise((resolve) => {
            pending.set(id, resolve);
            child.stdin.write(JSON.stringify({ id, cmd: message.cmd, args: message.args }) + "\n");
          });
        },
      },
    },
  };
  return {
    home,
    close() {
      return new Promise((resolve) => {
        child.on("exit", (code) => {
          rmSync(home, { recursive: true, force: true });
          resolve(code);
        });
        child.stdin.end();
      });
    },
  };
}
