// A stand-in for the native shell at the page's boundary: it installs what the
// shell injects (the token and OS name, the message handler), records every
// call the page posts, and answers each through a per-command responder.

export interface PostedCall {
  token: string;
  cmd: string;
  args: Record<string, unknown>;
}

export type Envelope = { ok: true; value?: unknown } | { ok: false; error: string };
export type Responder = (args: Record<string, unknown>) => Envelope | Promise<Envelope>;

export interface FakeShell {
  readonly calls: PostedCall[];
  /** Sets the answer for a command; commands without one answer { ok: true, value: null }. */
  respond(cmd: string, responder: Responder): void;
  /** Delivers an event the way the shell does, through the page's dispatch function. */
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): PostedCall[];
}

export const FAKE_TOKEN = "launch-secret-4f1c";

export function installFakeShell(os = "linux"): FakeShell {
  const responders = new Map<string, Responder>();
  const calls: PostedCall[] = [];
  const target = window as unknown as Record<string, unknown>;
  target.__VANTOREL_SHELL__ = { token: FAKE_TOKEN, os };
  target.webkit = {
    messageHandlers: {
      vantorel: {
        async postMessage(message: PostedCall) {
          // Keep what was sent, not a live reference the page could change later.
          calls.push(structuredClone(message));
          const responder = responders.get(message.cmd);
          return responder ? responder(message.args) : { ok: true, value: null };
        },
      },
    },
  };
  return {
    calls,
    respond: (cmd, responder) => responders.set(cmd, responder),
    emit(event, payload) {
      const bridge = target.__VANTOREL_BRIDGE__ as { dispatch(message: unknown): void };
      bridge.dispatch({ event, payload });
    },
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
  };
}

export function removeFakeShell(): void {
  const target = window as unknown as Record<string, unknown>;
  delete target.__VANTOREL_SHELL__;
  delete target.webkit;
}
