/*
 * How the page talks to the core. Exactly one transport is chosen when the script loads.
 *
 * 1. Inside Corvyn's window (WebKit): present when window.webkit.messageHandlers.corvyn exists.
 *
 *    Page to core. Every call, the core's own commands and the shell's "plugin:<module>|<command>"
 *    operations alike, is posted as ONE STRING holding a compact JSON object:
 *
 *        window.webkit.messageHandlers.corvyn.postMessage('{"id":7,"cmd":"bootstrap","args":{}}')
 *
 *      id    a positive integer, unique for the page's life (1, 2, 3, ...);
 *      cmd   the command name, matched exactly;
 *      args  always a JSON object ({} when the command takes nothing).
 *    A string keeps the native side to one JSON parse instead of walking script objects.
 *
 *    Core to page. The shell answers and emits by evaluating script in the page's main world:
 *
 *        window.__corvyn.reply(id, ok, valueJson)
 *          id         the id of the call, answered exactly once;
 *          ok         true: the value is the command's reply (null when it returns nothing);
 *                     false: the value is the rejection, a Problem object {code, title, what,
 *                     why, fix, details, actions} or a plain string (unknown command, bad
 *                     arguments, refused shell operation);
 *          valueJson  the value as JSON text in a string, e.g. window.__corvyn.reply(7,true,'{"a":1}'),
 *                     read with the exact parser so that processor masks beyond 2^53 keep every digit.
 *
 *        window.__corvyn.event(name, payloadJson)
 *          name         the event name, e.g. "launch://status";
 *          payloadJson  its JSON payload as text ("null" when it has none).
 *
 *    The shell also emits "window://resized" (payload null) after every size change of the main
 *    window, maximising and restoring included. Replies to unknown ids and events nobody listens
 *    to are dropped. window.__corvyn is frozen and cannot be replaced once the page has loaded.
 *
 *    Shell operations the page calls through the same channel (args as shown):
 *      plugin:window|minimize, plugin:window|toggle_maximize, plugin:window|close,
 *      plugin:window|is_maximized (reply true/false)                      {label}
 *      plugin:window|start_dragging, plugin:window|internal_toggle_maximize {label}
 *      plugin:window|set_theme      {label, value: "dark" | "light" | null}
 *      plugin:window|set_effects    {label, value: {effects: ["mica"], state: "active"} | null}
 *      plugin:webview|set_webview_zoom {label, value: number}
 *      plugin:dialog|open           {options: {multiple, directory, title, filters}}
 *      plugin:dialog|save           {options: {defaultPath, filters}}
 *
 * 2. The test host (the page loaded over http with "#token=..." in its address):
 *      calls:  POST /invoke/<command name, URI-encoded>, header X-Corvyn-Token: <token>,
 *              body the JSON args; the answer is {"ok": reply} or {"err": problemOrText}.
 *      events: GET /events?token=<token> as Server-Sent Events ("event: <name>", "data: <json>").
 *    The token lives only in this module's closure; it is never written anywhere.
 *
 * 3. An in-page core provided by the page tests (window.__corvynTestCore with invoke and listen),
 *    honoured only when neither of the above applies.
 */

import { parseExactJson, stringifyExact } from './affinity';

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  readonly kind: 'webkit' | 'http' | 'test' | 'none';
  /** Resolves with the reply; rejects with the raw rejection (a Problem object or a text). */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler; resolves once the registration holds, with a function that ends it. */
  listen(name: string, handler: EventHandler): Promise<() => void>;
}

/** Handlers by event name, shared by the transports that receive events as one stream. */
class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(name: string, handler: EventHandler): () => void {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  dispatch(name: string, payload: unknown): void {
    const set = this.handlers.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        // One faulty handler must not starve the others; the failure still surfaces.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }
}

interface WebkitHandler {
  postMessage(message: string): void;
}

function webkitHandler(): WebkitHandler | null {
  const w = window as unknown as {
    webkit?: { messageHandlers?: { corvyn?: WebkitHandler } };
  };
  const handler = w.webkit?.messageHandlers?.corvyn;
  return handler && typeof handler.postMessage === 'function' ? handler : null;
}

function fromJsonText(text: unknown): unknown {
  if (typeof text !== 'string') throw new Error('not JSON text');
  return parseExactJson(text);
}

function webkitTransport(handler: WebkitHandler): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const hub = new EventHub();
  let nextId = 1;

  const bridge = Object.freeze({
    reply(id: unknown, ok: unknown, valueJson: unknown): void {
      if (typeof id !== 'number') return;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      let value: unknown;
      try {
        value = fromJsonText(valueJson);
      } catch {
        call.reject('the reply couldn\'t be read');
        return;
      }
      if (ok === true) call.resolve(value);
      else call.reject(value);
    },
    event(name: unknown, payloadJson: unknown): void {
      if (typeof name !== 'string') return;
      let payload: unknown;
      try {
        payload = fromJsonText(payloadJson);
      } catch {
        return;
      }
      hub.dispatch(name, payload);
    },
  });
  Object.defineProperty(window, '__corvyn', {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  return {
    kind: 'webkit',
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(stringifyExact({ id, cmd, args }));
        } catch (error) {
          pending.delete(id);
          reject(error);
        }
      });
    },
    listen(name, handler) {
      return Promise.resolve(hub.add(name, handler));
    },
  };
}

function tokenFromAddress(): string | null {
  const hash = window.location.hash.replace(/^#/, '');
  if (!hash) return null;
  const token = new URLSearchParams(hash).get('token');
  return token ? token : null;
}

function httpTransport(token: string): Transport {
  const hub = new EventHub();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;
  const attached = new Set<string>();

  function ensureSource(): Promise<void> {
    if (opened) return opened;
    source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
    const es = source;
    opened = new Promise<void>((resolve, reject) => {
      const onOpen = () => {
        es.removeEventListener('error', onFirstError);
        resolve();
      };
      const onFirstError = () => {
        es.removeEventListener('open', onOpen);
        reject(new Error('The event stream of the test host could not be opened.'));
      };
      es.addEventListener('open', onOpen, { once: true });
      es.addEventListener('error', onFirstError, { once: true });
    });
    return opened;
  }

  function attach(name: string): void {
    if (attached.has(name) || !source) return;
    attached.add(name);
    source.addEventListener(name, (event) => {
      const data = (event as MessageEvent<string>).data;
      let payload: unknown = null;
      try {
        payload = data === '' ? null : parseExactJson(data);
      } catch {
        return;
      }
      hub.dispatch(name, payload);
    });
  }

  return {
    kind: 'http',
    async invoke(cmd, args) {
      const response = await fetch(`/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corvyn-Token': token },
        body: stringifyExact(args),
      });
      const text = await response.text();
      let body: unknown;
      try {
        body = parseExactJson(text);
      } catch {
        throw `The test host answered ${response.status} with something that isn't JSON: ${text.slice(0, 200)}`;
      }
      if (body !== null && typeof body === 'object') {
        if ('ok' in body) return (body as { ok: unknown }).ok;
        if ('err' in body) throw (body as { err: unknown }).err;
      }
      throw `The test host answered ${response.status} without "ok" or "err".`;
    },
    async listen(name, handler) {
      const off = hub.add(name, handler);
      const open = ensureSource();
      // Attached before the stream opens, so nothing sent right after the opening is missed.
      attach(name);
      try {
        await open;
      } catch (error) {
        off();
        throw error;
      }
      return off;
    },
  };
}

interface TestCore {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: EventHandler): Promise<() => void> | (() => void);
}

function testCore(): TestCore | null {
  const core = (window as unknown as { __corvynTestCore?: TestCore }).__corvynTestCore;
  return core && typeof core.invoke === 'function' && typeof core.listen === 'function'
    ? core
    : null;
}

function noTransport(): Transport {
  const text = "Corvyn's page isn't running inside Corvyn, so there is no core to talk to.";
  return {
    kind: 'none',
    invoke: () => Promise.reject(text),
    listen: () => Promise.resolve(() => {}),
  };
}

function chooseTransport(): Transport {
  const handler = webkitHandler();
  if (handler) return webkitTransport(handler);
  const token = window.location.protocol.startsWith('http') ? tokenFromAddress() : null;
  if (token) return httpTransport(token);
  const core = testCore();
  if (core) {
    return {
      kind: 'test',
      // The recording fake clones what it gets as JSON, which has no BigInt.
      invoke: (cmd, args) => core.invoke(cmd, JSON.parse(stringifyExact(args)) as Record<string, unknown>),
      listen: async (name, handler) => core.listen(name, handler),
    };
  }
  return noTransport();
}

export const transport: Transport = chooseTransport();
