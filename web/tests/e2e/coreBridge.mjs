// The built page in Chromium against the real core: a test-only stand-in for the desktop shell.
//
// The page keeps calling window.webkit.messageHandlers.vantorel.postMessage exactly as in the
// window. Shell services (plugin:…) are answered in the page by the fake bridge of src/shell,
// as in the browser tests; every core command goes through a Playwright binding to a
// vantorel-ipc process (the real AppState and dispatcher over JSON lines), and every event the
// core pushes is handed to the page's bridge dispatch. The fake GitHub program stands in for
// GitHub behind the core's host settings. Nothing here is part of a build of the page.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const BINDING = "__vantorelCoreCall";

// Runs after the fake bridge: its handler keeps the shell services, core commands go to the
// binding. The launch token is checked here as the shell checks it, and every call is recorded
// in the fake bridge's call list, so a test reads one list in call order.
const RELAY_SCRIPT = `(() => {
  if (window !== window.top) return;
  const fake = window.__VANTOREL_FAKE_SHELL__;
  const shell = window.webkit.messageHandlers.vantorel;
  const token = window.__VANTOREL_SHELL__.token;
  window.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message) {
          if (typeof message !== "object" || message === null || typeof message.cmd !== "string" ||
              message.cmd.startsWith("plugin:")) {
            return shell.postMessage(message);
          }
          fake.calls.push(JSON.parse(JSON.stringify(message)));
          if (message.token !== token) {
            return Promise.resolve({ ok: false, error: "The shell refused a call without this launch's token" });
          }
          const args = typeof message.args === "object" && message.args !== null ? message.args : {};
          return window.${BINDING}(message.cmd, args);
        },
      },
    },
  };
})();`;

function collect(stream) {
  const chunks = [];
  stream.setEncoding("utf8");
  stream.on("data", (chunk) => chunks.push(chunk));
  return () => chunks.join("");
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve(child.exitCode);
    } else {
      child.once("exit", (code) => resolve(code));
    }
  });
}

/**
 * Starts the fake GitHub program on a fixture file and waits for its line of base URLs (and,
 * when the fixture keeps repositories, of its SSH side).
 * close() ends it and answers its exit code and what it wrote to standard error (the
 * departures of the core from what GitHub expects).
 */
export async function startFakeGithub(program, fixturePath) {
  const child = spawn(program, [fixturePath], { stdio: ["pipe", "pipe", "pipe"] });
  const stderr = collect(child.stderr);
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${program} ended (${code}) before it listened: ${stderr()}`)));
  });
  const urls = JSON.parse(first);
  // Every later line answers one control line, in order.
  const acknowledgements = [];
  lines.on("line", (line) => acknowledgements.shift()?.(line));
  return {
    apiUrl: urls.apiUrl,
    webUrl: urls.webUrl,
    // With an "sshFolder" in the fixture: the folder of the `ssh` that reaches its loopback sshd,
    // and the folder of its bare repositories (OWNER/NAME.git).
    sshBin: urls.sshBin ?? null,
    repositories: urls.repositories ?? null,
    /**
     * Sends one control line ("hold METHOD PATH", "release", "release METHOD PATH", "held N")
     * and resolves once the API host follows it.
     */
    control(line) {
      return new Promise((resolve, reject) => {
        acknowledgements.push((answer) => (answer === "ok" ? resolve() : reject(new Error(`${program} did not follow "${line}": ${answer}`))));
        child.stdin.write(`${line}\n`);
      });
    },
    async close() {
      child.stdin.end();
      const code = await exited(child);
      return { code, stderr: stderr() };
    },
  };
}

/**
 * Starts vantorel-ipc with the given environment (HOME, XDG_DATA_HOME, the GitHub host settings;
 * the session bus of the Secret Service comes from this process) and arguments (a test feed for
 * the updater). The test may call commands itself through call(); events go to every handler
 * given to onEvent.
 */
export function startCore(program, env, args = []) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  const stderr = collect(child.stderr);
  const pending = new Map();
  const eventHandlers = new Set();
  let nextId = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    if (typeof message.event === "string") {
      for (const handler of eventHandlers) handler(message.event, message.payload ?? null);
      return;
    }
    const resolve = pending.get(message.id);
    pending.delete(message.id);
    resolve?.(message.ok ? { ok: true, value: message.value ?? null } : { ok: false, error: message.error });
  });
  child.on("exit", () => {
    for (const resolve of pending.values()) {
      resolve({ ok: false, error: "vantorel-ipc ended before it answered" });
    }
    pending.clear();
  });

  const send = (cmd, args) =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        resolve({ ok: false, error: "vantorel-ipc has ended" });
        return;
      }
      const id = nextId++;
      pending.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });

  return {
    /** The envelope the shell would hand the page: { ok, value } or { ok: false, error }. */
    send,
    /** The value of a command, or a thrown Error with the core's text. */
    async call(cmd, args = {}) {
      const envelope = await send(cmd, args);
      if (!envelope.ok) throw new Error(`${cmd}: ${envelope.error}`);
      return envelope.value;
    },
    onEvent(handler) {
      eventHandlers.add(handler);
      return () => eventHandlers.delete(handler);
    },
    stderr,
    /** Closes the input: the driver answers what is in flight, then exits. */
    async close() {
      child.stdin.end();
      return exited(child);
    },
  };
}

/**
 * Joins a browser context to a core: the binding for the page's core calls, the relay after the
 * fake bridge's init script, and the core's events delivered to whichever page of the context
 * is showing. Install before the first page load.
 */
export async function connectContext(context, core) {
  await context.exposeBinding(BINDING, (_source, cmd, args) => core.send(cmd, args));
  await context.addInitScript({ content: RELAY_SCRIPT });
  core.onEvent((event, payload) => {
    for (const page of context.pages()) {
      // A page between two documents has no subscriptions, as in the window: the event is lost.
      page
        .evaluate(([name, value]) => window.__VANTOREL_FAKE_SHELL__?.emit(name, value), [event, payload])
        .catch(() => {});
    }
  });
}
