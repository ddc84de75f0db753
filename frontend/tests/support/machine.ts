// How much of the machine the page suite may take, decided once as the run starts, and how long a
// wait that depends on the load may last before it counts as a hang.

import { readFileSync } from 'node:fs';
import { availableParallelism, cpus, loadavg } from 'node:os';

export interface MachineShare {
  /** Cores this process may use (taskset and cgroup limits included). */
  cores: number;
  /** How many of those cores other work kept busy while the run started. */
  busy: number;
  /** The last minute's load that falls on those cores, the machine's spread evenly over its cores. */
  load: number;
  workers: number;
  /** How much longer than on a quiet machine a wait may take: 1 or more. */
  slowness: number;
}

/** The processors this process may run on, from /proc; null where that can't be read. */
function allowedProcessors(): Set<number> | null {
  try {
    const list = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))?.[1];
    if (!list) return null;
    const allowed = new Set<number>();
    for (const range of list.split(',')) {
      const [from, to = from] = range.split('-').map(Number);
      for (let n = from; n <= to; n += 1) allowed.add(n);
    }
    return allowed;
  } catch {
    return null;
  }
}

const idleOf = (allowed: Set<number> | null) =>
  cpus().map((cpu, n) => {
    const { idle, ...rest } = cpu.times;
    const total = idle + Object.values(rest).reduce((a, b) => a + b, 0);
    return allowed === null || allowed.has(n) ? { idle, total } : { idle: 0, total: 0 };
  });

/** Busy cores among those this process may use, over `ms`. */
async function busyCores(cores: number, ms: number): Promise<number> {
  const allowed = allowedProcessors();
  const before = idleOf(allowed);
  await new Promise((done) => setTimeout(done, ms));
  const after = idleOf(allowed);
  let busy = 0;
  after.forEach((now, n) => {
    const total = now.total - before[n].total;
    if (total > 0) busy += 1 - (now.idle - before[n].idle) / total;
  });
  return Math.min(cores, allowed === null ? (busy * cores) / Math.max(1, cpus().length) : busy);
}

/**
 * Each worker drives its own Chromium, which draws on the processor, and a real-core file runs a
 * sanitized corvyn-testhost beside it. So at most one worker per core this process may use, less
 * the cores other work keeps busy now, less one core for the test hosts once there are three or
 * more, and never fewer than one. CORVYN_TEST_WORKERS overrides.
 *
 * Load-dependent waits are hang guards: generous for a sanitized host on two busy cores, and
 * longer again by `slowness`, how far the cores were oversubscribed as the run started (a busy
 * core shows as busy however many wait for it; the load counts them), up to 4 times
 * (CORVYN_TEST_SLOWNESS overrides).
 */
export async function machineShare(env: NodeJS.ProcessEnv = process.env): Promise<MachineShare> {
  const cores = availableParallelism();
  const busy = await busyCores(cores, 500);
  const free = Math.max(1, Math.round(cores - busy));
  const given = Math.floor(Number(env.CORVYN_TEST_WORKERS));
  const workers = given >= 1 ? given : Math.max(1, free >= 3 ? free - 1 : free);
  const load = (loadavg()[0] * cores) / Math.max(cores, cpus().length);
  const measured = Math.min(4, Math.max(1, (Math.max(busy, load) + workers) / cores));
  const slowness = Number(env.CORVYN_TEST_SLOWNESS) >= 1 ? Number(env.CORVYN_TEST_SLOWNESS) : measured;
  return { cores, busy, load, workers, slowness };
}

/** The slowness the run started with, as the config hands it to the workers. */
export function slowness(env: NodeJS.ProcessEnv = process.env): number {
  const given = Number(env.CORVYN_TEST_SLOWNESS);
  return Number.isFinite(given) && given >= 1 ? given : 1;
}

/** An upper bound on a wait that only guards against a hang: `ms` scaled by the slowness. */
export function hangGuard(ms: number): number {
  return Math.round(ms * slowness());
}
