// The page side of the bridge, in its smallest form: commands go out through the window's
// message handler and their replies come back through window.__corvyn.reply.
const pending = new Map();
let nextId = 1;

window.__corvyn = Object.freeze({
  reply(id, ok, valueJson) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    const value = JSON.parse(valueJson);
    if (ok) call.resolve(value);
    else call.reject(value);
  },
  event() {},
});

function invoke(cmd, args = {}) {
  const handler = window.webkit?.messageHandlers?.corvyn;
  if (!handler) return Promise.reject(new Error('no bridge'));
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    handler.postMessage(JSON.stringify({ id, cmd, args }));
  });
}

document.getElementById('quit').addEventListener('click', () => {
  invoke('app_quit').catch(() => {});
});

// Shown only once something is drawn.
requestAnimationFrame(() => {
  invoke('app_ready').catch(() => {});
});
