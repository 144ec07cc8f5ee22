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
// script that runs first: { token, os, version, pickedFolder, commands }, where
// `commands` maps a core command name to the value it answers.
(() => {
  // The shell injects into the top frame only.
  if (window !== window.top) {
    return;
  }
  const options = globalThis.__VANTOREL_FAKE_SHELL_OPTIONS__ || {};
  const token = typeof options.token === "string" ? options.token : "fake-launch-token";
  const os = typeof options.os === "string" ? options.os : "linux";
  const commands = options.commands || {};
  const calls = [];
  const state = { maximized: false, minimized: false, closed: false, nextListenerId: 0, listeners: [] };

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
  };

  function handle(message) {
    if (typeof message !== "object" || message === null || typeof message.cmd !== "string") {
      return refuse("The shell received a malformed call");
    }
    if (message.token !== token) {
      return refuse("The shell refused a call without the launch token");
    }
    const args = typeof message.args === "object" && message.args !== null ? message.args : {};
    if (Object.prototype.hasOwnProperty.call(services, message.cmd)) {
      return services[message.cmd](args);
    }
    if (Object.prototype.hasOwnProperty.call(commands, message.cmd)) {
      return answer(commands[message.cmd]);
    }
    return refuse(`Unknown command: ${message.cmd}`);
  }

  window.__VANTOREL_SHELL__ = { token, os };
  window.webkit = {
    messageHandlers: {
      vantorel: {
        postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          return Promise.resolve(handle(message));
        },
      },
    },
  };
  window.__VANTOREL_FAKE_SHELL__ = { calls, state, emit };
})();
