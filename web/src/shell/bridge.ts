// The page's one channel to the native shell.
//
// Before any page script runs, the shell gives the top frame two things:
//   window.__VANTOREL_SHELL__ = { token, os }   the per-launch secret and the OS name
//   window.webkit.messageHandlers.vantorel      a handler whose postMessage answers
//                                               with a Promise of an envelope
// Every call, core command or shell service alike, posts { token, cmd, args } and
// gets back { ok: true, value } or { ok: false, error }. `invoke` resolves with
// the value or rejects with the error text itself (a plain string), so the
// page's one error rule shows the shell's sentence unchanged.
//
// Events travel the other way: the shell evaluates
// window.__VANTOREL_BRIDGE__.dispatch({ event, payload }), and this module hands
// the message to every handler that `listen` registered for that event name.
//
// Only modules under api/ import this file; models and views never do.

export type ShellEnvelope = { ok: true; value: unknown } | { ok: false; error: string };

export interface ShellInfo {
  readonly token: string;
  readonly os: string;
}

export interface ShellEvent<T = unknown> {
  readonly event: string;
  readonly id: number;
  readonly payload: T;
}

export type ShellEventHandler<T = unknown> = (event: ShellEvent<T>) => void;

/** Stops delivering the event to the handler and tells the shell; never rejects. */
export type Unsubscribe = () => Promise<void>;

interface ShellMessageHandler {
  postMessage(message: { token: string; cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface ShellWindow {
  __VANTOREL_SHELL__?: { token?: unknown; os?: unknown };
  __VANTOREL_BRIDGE__?: { dispatch(message: unknown): void };
  webkit?: { messageHandlers?: { vantorel?: ShellMessageHandler } };
}

const BRIDGE_UNAVAILABLE = "The Vantorel shell bridge is unavailable";

function shellWindow(): ShellWindow {
  return window as unknown as ShellWindow;
}

/** What the shell told this page at load; an absent value reads as empty text. */
export function shellInfo(): ShellInfo {
  const injected = shellWindow().__VANTOREL_SHELL__;
  return {
    token: typeof injected?.token === "string" ? injected.token : "",
    os: typeof injected?.os === "string" ? injected.os : "",
  };
}

function readEnvelope(cmd: string, reply: unknown): unknown {
  if (typeof reply === "object" && reply !== null && "ok" in reply) {
    const envelope = reply as ShellEnvelope;
    if (envelope.ok === true) {
      return envelope.value ?? null;
    }
    if (envelope.ok === false) {
      throw typeof envelope.error === "string" ? envelope.error : String(envelope.error);
    }
  }
  throw `The Vantorel shell sent an unreadable answer to ${cmd}`;
}

/** Calls a core command or a shell service by its exact name. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = shellWindow().webkit?.messageHandlers?.vantorel;
  if (!handler || typeof handler.postMessage !== "function") {
    throw BRIDGE_UNAVAILABLE;
  }
  const reply = await handler.postMessage({ token: shellInfo().token, cmd, args });
  return readEnvelope(cmd, reply) as T;
}

const handlers = new Map<string, Map<number, ShellEventHandler>>();

function dispatch(message: unknown): void {
  if (typeof message !== "object" || message === null) {
    return;
  }
  const { event, payload } = message as { event?: unknown; payload?: unknown };
  if (typeof event !== "string") {
    return;
  }
  const registered = handlers.get(event);
  if (!registered) {
    return;
  }
  // A copy, so a handler that unsubscribes (itself or another) mid-dispatch
  // does not change which handlers this message reaches.
  for (const [id, handler] of [...registered]) {
    try {
      handler({ event, id, payload: payload ?? null });
    } catch (error) {
      // One faulty handler must not keep the event from the others.
      console.error(`A handler of the ${event} event failed:`, error);
    }
  }
}

Object.defineProperty(window, "__VANTOREL_BRIDGE__", {
  value: Object.freeze({ dispatch }),
  writable: false,
  enumerable: false,
  configurable: true,
});

function forget(event: string, id: number): boolean {
  const registered = handlers.get(event);
  if (!registered?.delete(id)) {
    return false;
  }
  if (registered.size === 0) {
    handlers.delete(event);
  }
  return true;
}

/**
 * Subscribes to an event of the shell or the core. Resolves, once the shell has
 * accepted the subscription, with the function that ends it.
 */
export async function listen<T = unknown>(event: string, handler: ShellEventHandler<T>): Promise<Unsubscribe> {
  const id = await invoke<number>("plugin:event|listen", { event });
  if (typeof id !== "number" || !Number.isFinite(id)) {
    throw `The Vantorel shell sent an unreadable subscription id for ${event}`;
  }
  let registered = handlers.get(event);
  if (!registered) {
    registered = new Map();
    handlers.set(event, registered);
  }
  registered.set(id, handler as ShellEventHandler);
  return async () => {
    if (!forget(event, id)) {
      return;
    }
    try {
      await invoke("plugin:event|unlisten", { event, id });
    } catch (error) {
      // The handler is already detached; the shell keeps at most a dead entry.
      console.warn(`Could not end the ${event} subscription: ${typeof error === "string" ? error : String(error)}`);
    }
  };
}
