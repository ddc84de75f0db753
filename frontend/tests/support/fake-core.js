// An in-page core for the page tests, injected before the page's script runs. It records every
// call and subscription in one timeline, answers from scripted replies, holds calls back until a
// test releases them, and emits events on request. It also mirrors the shell's start conditions:
// Object.prototype is frozen before the page runs, and policy violations are recorded.
//
// The test passes the fake core's configuration as JSON in the "fake" query parameter of the
// page's address; without it the page runs untouched (other transports).
(() => {
  const RAW_JSON = Symbol('raw JSON');
  const violations = [];
  window.__violations = violations;
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });

  const params = new URLSearchParams(window.location.search);
  if (params.get('blur') !== 'real') {
    // Chromium draws backdrop blurs in software here (no GPU) at a few frames a second, which
    // stalls every animation under an open dialog; the blur is only looks, so tests go without.
    document.addEventListener('DOMContentLoaded', () => {
      const style = document.createElement('style');
      style.textContent =
        '*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }';
      document.head.append(style);
    });
  }
  // Headless Chromium draws a frame only when something asks for one, so a pending animation
  // (a dialog or toast leaving) could wait forever; a display keeps refreshing. Asking every
  // 50 ms is enough for that, where asking for every frame kept a core a tenth busy per page, and
  // a blank page (a kept page between tests) has nothing to draw.
  if (window.location.protocol !== 'about:') setInterval(() => requestAnimationFrame(() => {}), 50);

  const raw = params.get('fake');
  if (raw === null || window.top !== window) return;
  const config = JSON.parse(raw);
  const timeline = [];
  const calls = [];
  const handlers = new Map();
  const replies = Object.assign({}, config.replies || {});
  const held = [];
  let settings = config.bootstrap ? config.bootstrap.settings : null;

  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function merge(target, patch) {
    const out = isObject(target) ? Object.assign({}, target) : {};
    for (const key of Object.keys(patch)) {
      const value = patch[key];
      out[key] = isObject(value) && isObject(out[key]) ? merge(out[key], value) : value;
    }
    return out;
  }

  function defaultReply(cmd, args) {
    switch (cmd) {
      case 'bootstrap':
        return config.bootstrap
          ? { ok: config.bootstrap }
          : { err: 'Command bootstrap not found' };
      case 'settings_update':
        settings = merge(settings, args.patch || {});
        return { ok: settings };
      case 'playing_get':
        return { ok: { now: null, player: null, ended: null } };
      case 'history_get':
        return { ok: { visits: [] } };
      case 'shaders_info':
        return { ok: { status: { state: 'off' }, presets: [] } };
      case 'builds_status':
        return { ok: { state: 'idle' } };
      case 'builds_issue':
      case 'app_ready':
      case 'app_hide':
      case 'app_quit':
      case 'open_url':
      case 'open_folder':
      case 'appearance_background_data':
        return { ok: null };
      case 'notices_take':
        return { ok: [] };
      case 'plugin:window|is_maximized':
        return { ok: false };
      default:
        if (cmd.startsWith('plugin:')) return { ok: null };
        return { err: `Command ${cmd} not found` };
    }
  }

  // {okJson: text} answers with exactly that JSON text over the WebKit contract, so a test can
  // send numbers a script value can't hold (processor masks beyond 2^53).
  function answer(reply, resolve, reject) {
    if (reply && 'err' in reply) reject(clone(reply.err));
    else if (reply && 'okJson' in reply)
      resolve(config.transport === 'webkit' ? { [RAW_JSON]: reply.okJson } : JSON.parse(reply.okJson));
    else resolve(clone(reply ? reply.ok : null));
  }

  function invoke(cmd, args) {
    const entry = { cmd, args: clone(args) };
    calls.push(entry);
    timeline.push(`invoke ${cmd}`);
    let reply = replies[cmd];
    if (Array.isArray(reply)) reply = reply.length > 1 ? reply.shift() : reply[0];
    if (reply === undefined) reply = defaultReply(cmd, args);
    return new Promise((resolve, reject) => {
      if (reply && reply.hold) {
        held.push({ cmd, args: entry.args, resolve, reject, reply });
        return;
      }
      if (reply && typeof reply.delayMs === 'number') {
        setTimeout(() => answer(reply, resolve, reject), reply.delayMs);
        return;
      }
      answer(reply, resolve, reject);
    });
  }

  function listen(name, handler) {
    timeline.push(`listen ${name}`);
    let set = handlers.get(name);
    if (!set) {
      set = new Set();
      handlers.set(name, set);
    }
    set.add(handler);
    return Promise.resolve(() => set.delete(handler));
  }

  const control = {
    calls,
    timeline,
    violations,
    /** Calls of one command, oldest first. */
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    setReply(cmd, reply) {
      replies[cmd] = reply;
    },
    emit(name, payload) {
      timeline.push(`emit ${name}`);
      const set = handlers.get(name);
      if (!set) return 0;
      for (const handler of [...set]) handler(clone(payload === undefined ? null : payload));
      return set.size;
    },
    listening: (name) => (handlers.get(name) ? handlers.get(name).size : 0),
    heldCalls: () => held.map((h) => ({ cmd: h.cmd, args: h.args })),
    /** Answers the oldest held call of `cmd` with `reply` ({ok} or {err}; its scripted one when omitted). */
    release(cmd, reply) {
      const index = held.findIndex((h) => h.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [call] = held.splice(index, 1);
      answer(reply || call.reply, call.resolve, call.reject);
    },
  };

  window.__fake = control;

  if (config.transport === 'webkit') {
    const asText = (value) =>
      value && typeof value === 'object' && RAW_JSON in value
        ? value[RAW_JSON]
        : JSON.stringify(value === undefined ? null : value);
    // Plays the native side of the WebKit contract: one JSON string per call in, answers and
    // events back through window.__corvyn, each on a later task like script evaluation.
    const posted = [];
    control.posted = posted;
    control.emit = (name, payload) => {
      timeline.push(`emit ${name}`);
      window.__corvyn.event(name, asText(payload));
      return 1;
    };
    window.webkit = {
      messageHandlers: {
        corvyn: {
          postMessage(message) {
            posted.push(message);
            if (typeof message !== 'string') throw new TypeError('expected one JSON string');
            const { id, cmd, args } = JSON.parse(message);
            invoke(cmd, args).then(
              (value) => setTimeout(() => window.__corvyn.reply(id, true, asText(value))),
              (error) => setTimeout(() => window.__corvyn.reply(id, false, asText(error))),
            );
          },
        },
      },
    };
  } else {
    window.__corvynTestCore = { invoke, listen };
  }

  if (config.freezePrototype !== false) Object.freeze(Object.prototype);
})();
