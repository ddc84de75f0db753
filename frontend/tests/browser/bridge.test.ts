// The command bridge: the catalogue's names and argument shapes, and failures as problems.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { HARNESS, callsOf, useBrowser, type FakeCoreConfig } from '../support/browser';
import { inPage } from '../support/harness';

const fx = useBrowser(HARNESS);

async function page(config: FakeCoreConfig = {}): Promise<Page> {
  return (await fx.open(config)).page;
}

/** The recorded arguments of every call, keys in the order they were sent. */
async function sent(p: Page, cmd: string): Promise<string[]> {
  return (await callsOf(p, cmd)).map((c) => JSON.stringify(c.args));
}

// The core's 78 commands.
const COMMANDS = [
  'bootstrap', 'first_run_finish', 'notices_take', 'settings_update', 'games_profile_set',
  'roblox_detect', 'roblox_latest', 'roblox_launch', 'roblox_restart', 'roblox_dismiss_launch',
  'roblox_parse_target', 'playing_get', 'playing_dismiss_end', 'history_get', 'history_pin',
  'history_remove', 'history_clear', 'builds_list', 'builds_status', 'builds_issue',
  'builds_install', 'builds_cancel', 'builds_dismiss', 'builds_use_latest', 'flags_validate',
  'flags_published', 'flags_installed', 'flags_remove_applied', 'profiles_get',
  'profiles_set_active', 'profiles_set_default', 'profiles_create', 'profiles_duplicate',
  'profiles_update', 'profiles_delete', 'profiles_reset', 'profiles_export', 'profiles_import',
  'fps_cap_status', 'fps_cap_restore', 'perf_watch', 'system_info', 'backups_list',
  'backups_create', 'backups_restore', 'backups_delete', 'backups_export', 'backups_import',
  'recovery_reset_settings', 'open_folder', 'open_url', 'diagnostics_text', 'logs_tail',
  'discord_status', 'mods_get', 'mods_set_cursor', 'mods_set_wheel', 'mods_set_font',
  'mods_set_sound', 'mods_set_sky', 'mods_use_launcher_font', 'mods_set_custom', 'mods_clear',
  'mods_open_custom_folder', 'mods_reveal', 'appearance_set_background',
  'appearance_clear_background', 'appearance_background_data', 'shaders_info', 'shaders_preset',
  'shortcut_check', 'servers_regions', 'servers_scan', 'updates_check', 'updates_install',
  'app_hide', 'app_quit', 'app_ready',
];

describe('catalogue', () => {
  it('has one method per command and each sends its own command', async () => {
    const p = await page();
    const names = await inPage(p, async (h) => {
      const methods = Object.keys(h.api);
      for (const name of methods) {
        const method = (h.api as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[name];
        await method('x', 'y').catch(() => {});
      }
      return methods.length;
    });
    expect(COMMANDS).toHaveLength(78);
    expect(names).toBe(78);
    const called = (await p.evaluate(() => (window as unknown as { __fake: { calls: { cmd: string }[] } }).__fake.calls.map((c) => c.cmd))).sort();
    expect(called).toEqual([...COMMANDS].sort());
  });

  it('sends grouped and optional arguments as null, never leaves them out', async () => {
    const p = await page();
    await inPage(p, async (h) => {
      const quiet = (x: Promise<unknown>) => x.catch(() => {});
      await quiet(h.api.robloxLaunch());
      await quiet(h.api.robloxLaunch('https://www.roblox.com/games/1'));
      await quiet(h.api.profilesCreate('Mine'));
      await quiet(h.api.modsSetCursor({ path: 'C:\\cursor.png' }));
      await quiet(h.api.modsSetWheel({ preset: 'dusk' }));
      await quiet(h.api.modsSetSky({}));
      await quiet(h.api.logsTail());
      await quiet(h.api.serversScan('123'));
      await quiet(h.api.robloxLatest());
      await quiet(h.api.gamesProfileSet('place:1', null));
      await quiet(h.api.robloxRestart(null, true));
      await quiet(h.api.noticesTake());
    });
    expect(await sent(p, 'roblox_launch')).toEqual(['{"input":null}', '{"input":"https://www.roblox.com/games/1"}']);
    expect(await sent(p, 'profiles_create')).toEqual(['{"name":"Mine","from":null}']);
    expect(await sent(p, 'mods_set_cursor')).toEqual([
      '{"preset":null,"path":"C:\\\\cursor.png","scale":null,"color":null,"reuse":null,"shiftLock":null}',
    ]);
    expect(await sent(p, 'mods_set_wheel')).toEqual([
      '{"preset":"dusk","path":null,"accent":null,"dim":null,"dividers":null,"reuse":null}',
    ]);
    expect(await sent(p, 'mods_set_sky')).toEqual(['{"preset":null,"panorama":null,"faces":null}']);
    expect(await sent(p, 'logs_tail')).toEqual(['{"limit":200}']);
    expect(await sent(p, 'servers_scan')).toEqual(['{"input":"123","refresh":false}']);
    expect(await sent(p, 'roblox_latest')).toEqual(['{"refresh":false}']);
    expect(await sent(p, 'games_profile_set')).toEqual(['{"key":"place:1","profile":null}']);
    expect(await sent(p, 'roblox_restart')).toEqual(['{"input":null,"rejoin":true}']);
    expect(await sent(p, 'notices_take')).toEqual(['{}']);
  });

  it('resolves a reply of nothing with null', async () => {
    const p = await page({ replies: { app_hide: { ok: null } } });
    expect(await inPage(p, (h) => h.api.appHide())).toBeNull();
  });
});

describe('failures', () => {
  it('a plain-text rejection becomes the generic problem', async () => {
    const p = await page({ replies: { history_get: { err: 'invalid args `jobId` for command `history_pin`' } } });
    const result = await inPage(p, async (h) => {
      try {
        await h.api.historyGet();
        return null;
      } catch (error) {
        const e = error as Error & { problem: unknown };
        return { isProblemError: e instanceof h.ProblemError, name: e.name, message: e.message, problem: e.problem };
      }
    });
    expect(result).toEqual({
      isProblemError: true,
      name: 'ProblemError',
      message: 'Corvyn hit an unexpected error.',
      problem: {
        code: 'unexpected',
        title: 'Something went wrong',
        what: 'Corvyn hit an unexpected error.',
        why: 'This is probably a bug.',
        fix: 'Try again. If it keeps happening, copy the details and send them through corvyn.app/support.',
        details: 'invalid args `jobId` for command `history_pin`',
        actions: [{ kind: 'openLogs' }],
      },
    });
  });

  it("passes the core's problem through unchanged, adding no code", async () => {
    const problem = { title: 'Profile not found', what: 'That profile no longer exists.', actions: [] };
    const p = await page({ replies: { profiles_set_active: { err: problem } } });
    const result = await inPage(p, (h) =>
      h.api.profilesSetActive('gone').then(
        () => null,
        (e: Error & { problem: unknown }) => ({ message: e.message, problem: e.problem }),
      ),
    );
    expect(result).toEqual({ message: 'That profile no longer exists.', problem });
  });

  it('takes the title as the message when the what is empty', async () => {
    const p = await page({ replies: { backups_create: { err: { code: 'io', title: 'Backup failed', what: '' } } } });
    const message = await inPage(p, (h) => h.api.backupsCreate().then(() => null, (e: Error) => e.message));
    expect(message).toBe('Backup failed');
  });

  it('toProblem: problem errors give their problem, errors their name and message, other values their text', async () => {
    const p = await page();
    const result = await inPage(p, (h) => {
      const own = { code: 'x', title: 'T', what: 'W' };
      return {
        fromError: h.toProblem(new h.ProblemError(own)) === own,
        typeError: h.toProblem(new TypeError('boom')).details,
        object: h.toProblem({ title: 'only a title' }).details,
        nothing: h.toProblem(undefined).details,
        nul: h.toProblem(null).code,
      };
    });
    expect(result).toEqual({
      fromError: true,
      typeError: 'TypeError: boom',
      object: '{"title":"only a title"}',
      nothing: 'undefined',
      nul: 'unexpected',
    });
  });
});
