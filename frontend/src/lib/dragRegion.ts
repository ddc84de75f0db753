// Window moves and maximise toggles from the page's own drag regions: elements marked with
// data-drag-region. Only presses directly on a marked element count, never on its children.

import { shell } from './api';

export const DRAG_ATTRIBUTE = 'data-drag-region';

function onMouseDown(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_ATTRIBUTE)) return;
  event.preventDefault();
  const call = event.detail === 2 ? shell.internalToggleMaximize() : shell.startDragging();
  call.catch(() => {});
}

export function installDragRegions(): void {
  window.addEventListener('mousedown', onMouseDown);
}
