import { api } from './api';

/**
 * Watches live performance figures for `source` while the page shows them and the window is
 * visible: a hidden window (tray, minimised) lets the monitor go and takes it again when shown.
 * The returned function stops watching; it always tells the core, as leaving a page does.
 */
export function watchPerf(source: string): () => void {
  let watching = false;
  const set = (active: boolean) => {
    watching = active;
    api.perfWatch(source, active).catch(() => {});
  };
  const onVisibility = () => {
    const visible = document.visibilityState !== 'hidden';
    if (visible !== watching) set(visible);
  };
  document.addEventListener('visibilitychange', onVisibility);
  if (document.visibilityState !== 'hidden') set(true);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    set(false);
  };
}
