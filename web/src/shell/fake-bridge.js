// A stand-in for the native shell, for browser tests of the built page. It is
// injected before any page script (page.addInitScript) and never bundled.
//
// It provides what the shell provides: window.__VANTOREL_SHELL__ with the launch
// token and the OS name, and window.webkit.messageHandlers.vantorel, whose
// postMessage answers with a Promise of { ok, value } / { ok, error }. It
// refuses calls without the launch token, as the shell does, and records every
// call in window.__VANTOREL_FAKE_SHELL__.calls for the test to read.
//
// Options come from globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__, set by an init
// script that runs first: { token, os, version, pickedFolder, commands,
// failures, hold }, where `commands` maps a core command name to the value it
// answers, `failures` maps one to the error text it rejects with, and `hold`
// lists the commands whose answers wait for the test from the first call on.
//
// A test steers the core's side at run time through window.__VANTOREL_FAKE_SHELL__:
//   answer(cmd, value) / fail(cmd, error)   the standing answer of a command
//   handle(cmd, fn)        fn(args, n) answers the n-th call (0-based) of cmd;
//                          it may return a value or a Promise, and a throw or
//                          a rejection refuses the call with that text
//   hold(cmd) / unhold(cmd)  later calls of cmd wait until released
//   release(cmd, outcome, which)  answers the which-th (default the oldest)
//                          waiting call of cmd with { value } or { error }, or
//                          with its standing answer when no outcome is given;
//                          answers false when no call of cmd waits
//   pending(cmd)           the args of the waiting calls of cmd, oldest first
//   emit(event, payload)   pushes an event the way the shell does
//   listening(event)       whether the page holds a subscription to it
// The order of all calls is window.__VANTOREL_FAKE_SHELL__.calls.
(() => {
  // The shell injects into the top frame only.
  if (window !== window.top) {
    return;
  }
  const options = globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ || {};
  const token = typeof options.token === "string" ? options.token : "fake-launch-token";
  const os = typeof options.os === "string" ? options.os : "linux";
  const commands = Object.assign({}, options.commands || {});
  const failures = Object.assign({}, options.failures || {});
  const handlers = {};
  const held = new Set(Array.isArray(options.hold) ? options.hold : []);
  const waiting = [];
  const callCounts = {};
  const calls = [];
  const state = { maximized: false, minimized: false, closed: false, nextListenerId: 0, listeners: [] };
  const workArea = { x: 0, y: 0, width: 1280, height: 720 };
  const geometry = Object.assign(
    {
      scale: 1,
      window: { ...workArea },
      monitor: { name: "fake", position: { x: 0, y: 0 }, size: { width: 1280, height: 720 }, workArea, scaleFactor: 1 },
    },
    options.geometry || {},
  );
  state.geometry = geometry;

  const answer = (value) => ({ ok: true, value: value === undefined ? null : value });
  const refuse = (error) => ({ ok: false, error });

  function emit(event, payload) {
    const bridge = window.__VANTOREL_BRIDGE__;
    if (bridge && typeof bridge.dispatch === "function") {
      bridge.dispatch({ event, payload: payload === undefined ? null : payload });
    }
  }

  const services = {
    "plugin:app|version": () => answer(typeof options.version === "string" ? options.version : "0.6.1"),
    "plugin:dialog|open": () => answer(typeof options.pickedFolder === "string" ? options.pickedFolder : null),
    "plugin:process|restart": () => answer(null),
    "plugin:event|listen": (args) => {
      state.nextListenerId += 1;
      state.listeners.push({ event: args.event, id: state.nextListenerId });
      return answer(state.nextListenerId);
    },
    "plugin:event|unlisten": (args) => {
      state.listeners = state.listeners.filter((entry) => !(entry.event === args.event && entry.id === args.id));
      return answer(null);
    },
    "plugin:window|is_maximized": () => answer(state.maximized),
    "plugin:window|minimize": () => {
      state.minimized = true;
      return answer(null);
    },
    "plugin:window|toggle_maximize": () => {
      state.maximized = !state.maximized;
      // A real window reports its new size after the answer.
      setTimeout(() => emit("vantorel://resize", null), 0);
      return answer(null);
    },
    "plugin:window|close": () => {
      state.closed = true;
      return answer(null);
    },
    // Window geometry in physical pixels. By default the window fills the monitor's work area,
    // so automatic widening leaves it alone; options.geometry sets { scale, window, monitor }.
    "plugin:window|is_fullscreen": () => answer(false),
    "plugin:window|scale_factor": () => answer(geometry.scale),
    "plugin:window|outer_size": () => answer({ width: geometry.window.width, height: geometry.window.height }),
    "plugin:window|outer_position": () => answer(geometry.window.x === null ? null : { x: geometry.window.x, y: geometry.window.y }),
    "plugin:window|current_monitor": () => answer(geometry.monitor),
    "plugin:window|set_size": (args) => {
      geometry.window = { ...geometry.window, width: args.width, height: args.height };
      return answer(null);
    },
    "plugin:window|set_position": (args) => {
      geometry.window = { ...geometry.window, x: args.x, y: args.y };
      return answer(null);
    },
  };

  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const text = (error) => (error instanceof Error ? error.message : String(error));

  // The standing answer of a core command: its handler, else its failure, else its value.
  async function standing(cmd, args, n) {
    if (own(handlers, cmd)) {
      try {
        return answer(await handlers[cmd](args, n));
      } catch (error) {
        return refuse(text(error));
      }
    }
    if (own(failures, cmd)) {
      return refuse(failures[cmd]);
    }
    if (own(commands, cmd)) {
      return answer(commands[cmd]);
    }
    return refuse(`Unknown command: ${cmd}`);
  }

  function handle(message) {
    if (typeof message !== "object" || message === null || typeof message.cmd !== "string") {
      return Promise.resolve(refuse("The shell received a malformed call"));
    }
    if (message.token !== token) {
      return Promise.resolve(refuse("The shell refused a call without the launch token"));
    }
    const cmd = message.cmd;
    const args = typeof message.args === "object" && message.args !== null ? message.args : {};
    if (own(services, cmd)) {
      return Promise.resolve(services[cmd](args));
    }
    const n = callCounts[cmd] || 0;
    callCounts[cmd] = n + 1;
    if (held.has(cmd)) {
      return new Promise((resolve) => waiting.push({ cmd, args, n, resolve }));
    }
    return standing(cmd, args, n);
  }

  function release(cmd, outcome, which) {
    const mine = waiting.filter((entry) => entry.cmd === cmd);
    const entry = mine[typeof which === "number" ? which : 0];
    if (!entry) {
      return false;
    }
    waiting.splice(waiting.indexOf(entry), 1);
    if (outcome && own(outcome, "error")) {
      entry.resolve(refuse(outcome.error));
    } else if (outcome && own(outcome, "value")) {
      entry.resolve(answer(outcome.value));
    } else {
      standing(cmd, entry.args, entry.n).then(entry.resolve);
    }
    return true;
  }

  window.__VANTOREL_SHELL__ = { token, os };
  window.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          return handle(message);
        },
      },
    },
  };
  window.__VANTOREL_FAKE_SHELL__ = {
    calls,
    state,
    emit,
    listening: (event) => state.listeners.some((entry) => entry.event === event),
    answer(cmd, value) {
      delete handlers[cmd];
      delete failures[cmd];
      commands[cmd] = value;
    },
    fail(cmd, error) {
      delete handlers[cmd];
      failures[cmd] = error;
    },
    handle(cmd, fn) {
      handlers[cmd] = fn;
    },
    hold(cmd) {
      held.add(cmd);
    },
    unhold(cmd) {
      held.delete(cmd);
    },
    release,
    pending: (cmd) => waiting.filter((entry) => entry.cmd === cmd).map((entry) => entry.args),
  };
})();
