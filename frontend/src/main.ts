import { mount } from 'svelte';
import App from './App.svelte';
import { installDragRegions } from './lib/dragRegion';
import { store } from './lib/store.svelte';
import './styles/global.css';

// The browser's own context menu only where text is edited.
window.addEventListener('contextmenu', (event) => {
  const target = event.target;
  const editable =
    target instanceof Element && target.closest('input, textarea, [contenteditable="true"]');
  if (!editable) event.preventDefault();
});
installDragRegions();

const root = document.getElementById('app');
if (root) {
  mount(App, { target: root });
  void store.init();
}
