// The page's own modules, exposed to the page tests: the bridge, the store and the appearance,
// the root, and each shared widget mounted with live properties.

import Copy from '@lucide/svelte/icons/copy';
import { mount, unmount, type Component } from 'svelte';
import App from '../../src/App.svelte';
import Badge from '../../src/components/Badge.svelte';
import Button from '../../src/components/Button.svelte';
import Dialog from '../../src/components/Dialog.svelte';
import GameIcon from '../../src/components/GameIcon.svelte';
import NowPlayingCard from '../../src/components/NowPlayingCard.svelte';
import ProblemPanel from '../../src/components/ProblemPanel.svelte';
import Select from '../../src/components/Select.svelte';
import Sparkline from '../../src/components/Sparkline.svelte';
import Switch from '../../src/components/Switch.svelte';
import { api, callCommand, ProblemError, toProblem } from '../../src/lib/api';
import {
  applyAppearance,
  platformWords,
  resetBackgroundCache,
} from '../../src/lib/appearance.svelte';
import { installDragRegions } from '../../src/lib/dragRegion';
import { store } from '../../src/lib/store.svelte';
import Controls from './Controls.svelte';
import WidgetHost from './WidgetHost.svelte';
import '../../src/styles/global.css';

const widgets: Record<string, Component<any>> = {
  Badge,
  Button,
  Controls,
  Dialog,
  GameIcon,
  NowPlayingCard,
  ProblemPanel,
  Select,
  Sparkline,
  Switch,
};

const icons: Record<string, unknown> = { copy: Copy };

const props = $state<Record<string, unknown>>({});
const events: { name: string; value: unknown }[] = [];
let mounted: Record<string, unknown> | null = null;

const harness = {
  api,
  callCommand,
  ProblemError,
  toProblem,
  store,
  applyAppearance,
  resetBackgroundCache,
  platformWords,
  events,
  /** Mounts the whole page the way the entry script does. */
  start(): void {
    installDragRegions();
    mount(App, { target: document.getElementById('app')! });
    void store.init();
  },
  /** Mounts one widget; its properties stay live through `setProps`. */
  widget(name: string, initial: Record<string, unknown>, text?: string): void {
    if (mounted) unmount(mounted);
    for (const key of Object.keys(props)) delete props[key];
    Object.assign(props, initial);
    if (typeof props.icon === 'string') props.icon = icons[props.icon];
    if (props.onretry === true) props.onretry = () => events.push({ name: 'retry', value: null });
    mounted = mount(WidgetHost, {
      target: document.getElementById('app')!,
      props: {
        component: widgets[name],
        props,
        text,
        record: (event: string, value: unknown) => events.push({ name: event, value }),
      },
    });
  },
  setProps(next: Record<string, unknown>): void {
    Object.assign(props, next);
  },
  props,
};

(window as unknown as { harness: typeof harness }).harness = harness;
document.documentElement.setAttribute('data-harness', 'ready');
