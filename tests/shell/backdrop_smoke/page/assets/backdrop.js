// In the dark theme with the window's Mica, as the launcher starts: shows a long figure, lets the
// test take its picture, then shortens the figure so that only a small area of the
// semi-transparent band is drawn again; then turns to the light theme; last, paints its own
// ground and clears the material.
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

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

requestAnimationFrame(async () => {
  await invoke('plugin:window|set_theme', { label: 'main', value: 'dark' });
  await invoke('app_ready');
  await invoke('long_figure_shown');
  document.getElementById('figure').textContent = 'M';
  await frame();
  await frame();
  await invoke('figure_shortened');
  await invoke('plugin:window|set_theme', { label: 'main', value: 'light' });
  await frame();
  await frame();
  await invoke('theme_light');
  // As the launcher does for less transparency: the page paints its own ground and the material
  // goes.
  document.body.style.background = '#102030';
  await invoke('plugin:window|set_effects', { label: 'main', value: null });
  await frame();
  await frame();
  await invoke('material_cleared');
});
