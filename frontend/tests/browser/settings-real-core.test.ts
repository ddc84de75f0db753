// The Settings page on the real core through corvyn-testhost: controls that change settings.json
// and profiles.json, the Roblox folder, the ping test on loopback listeners, Discord through the
// fake peer, backups and recovery on the data folder, logs, diagnostics and the folder openers.
// The host's shell answers file dialogs with nothing, so the test answers them itself.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTEFACTS } from '../support/browser';
import { endRealCoreSession, openRealCorePage, realCoreSuite, type RealCoreSession } from '../support/real-core-page';
import { findTestHost, startRealCore, type RealCore, type RealCoreOptions } from '../support/testhost';
import { hangGuard } from '../support/machine';

const SETTINGS = { schema: 1, firstRunComplete: true };
const CITIES = [
  { location: { city: 'Ashburn', region: 'Virginia', country: 'US', latLong: ['39.04', '-77.49'] } },
  { location: { city: 'London', country: 'GB', latLong: ['51.51', '-0.13'] } },
];

const host = findTestHost();
const skipped = process.env.CORVYN_SKIP_REAL_CORE === '1';

interface Session extends RealCoreSession {
  /** What the next file dialogs answer, oldest first (null: cancelled). */
  dialogAnswers: (string | null)[];
  dialogRequests: { cmd: string; options: unknown }[];
}

const readJson = async (file: string) => JSON.parse(await readFile(file, 'utf8')) as Record<string, any>;
const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => e.textContent?.trim()));

/** Listeners on 127.0.0.(i+1), all on one port, for the given cloud regions. */
async function regionListeners(indexes: number[]): Promise<{ port: number; servers: Server[] }> {
  const servers: Server[] = [];
  let port = 0;
  for (const i of indexes) {
    const server = createServer((socket) => socket.destroy());
    await new Promise<void>((done, fail) => {
      server.once('error', fail);
      server.listen(port, `127.0.0.${i + 1}`, () => done());
    });
    port = (server.address() as { port: number }).port;
    servers.push(server);
  }
  return { port, servers };
}

/** A minisign key pair made for one test by the `minisign` program, and signatures it makes. */
async function updateKeys(): Promise<{ publicKey: string; sign(bytes: Buffer, comment: string): Promise<string>; stop(): Promise<void> }> {
  const dir = await mkdtemp(join(tmpdir(), 'corvyn-update-key-'));
  const minisign = (args: string[]) => {
    const run = spawnSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (run.status !== 0) throw new Error(`minisign ${args.join(' ')} failed (scripts/setup installs it): ${run.stderr}`);
  };
  minisign(['-G', '-W', '-q', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  return {
    // How Corvyn carries its key: Base64 of the public key file's two lines.
    publicKey: (await readFile(join(dir, 'key.pub'))).toString('base64'),
    async sign(bytes, comment) {
      await writeFile(join(dir, 'package'), bytes);
      await rm(join(dir, 'package.minisig'), { force: true });
      minisign(['-S', '-q', '-s', join(dir, 'key.sec'), '-m', join(dir, 'package'), '-x', join(dir, 'package.minisig'), '-t', comment]);
      return (await readFile(join(dir, 'package.minisig'))).toString('base64');
    },
    stop: () => rm(dir, { recursive: true, force: true }),
  };
}

/** The release feed offering `version` for Linux, as Corvyn's update server publishes it. */
function releaseFeed(version: string, notes: string, signature: string) {
  return {
    version,
    notes,
    pub_date: '2025-03-01T09:05:00Z',
    platforms: {
      'linux-x86_64': { url: 'https://downloads.corvyn.app/linux/corvyn', signature },
      'windows-x86_64': { url: 'https://downloads.corvyn.app/windows/corvyn-setup.exe', signature: 'd2luZG93cw==' },
    },
  };
}

// Each test drives a whole section through a real core; on a busy machine that takes a while.
describe.skipIf(skipped)('the Settings page on the real core', { timeout: hangGuard(240_000) }, () => {
  const extra: { stop(): Promise<void> }[] = [];
  const suite = realCoreSuite<Session>(host, endRealCoreSession, async () => {
    for (const item of extra.splice(0)) await item.stop();
  });

  async function openSettings(settings: Record<string, unknown> = {}, options: RealCoreOptions = {}): Promise<Session> {
    const browser = suite.browser;
    if (!browser || 'missing' in host) throw new Error('no browser or no test host');
    const core = await startRealCore(host.path, { ...SETTINGS, ...settings }, options);
    const dialogAnswers: (string | null)[] = [];
    const dialogRequests: Session['dialogRequests'] = [];
    // The host's shell answers file dialogs with nothing: the test plays the user picking a path.
    const answerDialogs = (page: Page) =>
      page.route(/\/invoke\/plugin%3Adialog%7C(open|save)$/, async (route) => {
        const cmd = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop() ?? '');
        dialogRequests.push({ cmd, options: (route.request().postDataJSON() as { options: unknown }).options });
        await route.fulfill({ json: { ok: dialogAnswers.shift() ?? null } });
      });
    const opened: Session = { ...(await openRealCorePage(browser, core, { beforeLoad: answerDialogs })), dialogAnswers, dialogRequests };
    suite.session = opened;
    const { page } = opened;
    await page.keyboard.press('Control+7');
    await page.locator('#s-advanced').waitFor();
    return opened;
  }

  const config = (core: RealCore) => join(core.roaming, 'Corvyn');
  const settingsFile = (core: RealCore) => readJson(join(config(core), 'settings.json'));
  const section = (page: Page, id: string) => page.locator(`#s-${id}`);
  const hintOf = async (page: Page, label: string) =>
    (await page.locator('.field').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) }).locator('.hint').allTextContents())
      .join(' ')
      .replace(/\s+/g, ' ')
      .trim();

  it('controls of every section change settings.json; "Default profile" changes profiles.json', async () => {
    const { core, page } = await openSettings();
    const steps: [() => Promise<unknown>, (s: Record<string, any>) => unknown, unknown][] = [
      [() => page.locator('[role="switch"][aria-label="Start hidden"]').click(), (s) => s.general.startMinimized, false],
      [() => page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click(), (s) => s.appearance.theme, 'light'],
      [() => page.getByRole('radiogroup', { name: 'Interface size' }).getByRole('radio', { name: '110%' }).click(), (s) => s.appearance.scale, 110],
      [() => page.getByRole('radiogroup', { name: 'Sample interval' }).getByRole('radio', { name: '2 s' }).click(), (s) => s.performance.sampleMs, 2000],
      [() => page.locator('[aria-label="Fast Flag handling"]').selectOption('off'), (s) => s.roblox.flagMode, 'off'],
      [() => page.locator('[role="switch"][aria-label="Show the game"]').click(), (s) => s.discord.showGame, false],
      [() => page.getByRole('combobox', { name: 'Which server to join' }).selectOption('lowestPing'), (s) => s.servers.pick, 'lowestPing'],
      [() => page.getByRole('radiogroup', { name: 'Update channel' }).getByRole('radio', { name: 'Beta' }).click(), (s) => s.updates.channel, 'beta'],
      [() => page.locator('[aria-label="Log detail"]').selectOption('debug'), (s) => s.advanced.logLevel, 'debug'],
    ];
    for (const [act, read, value] of steps) {
      await act();
      await expect.poll(async () => read(await settingsFile(core))).toEqual(value);
    }
    await expect
      .poll(() => page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { checked: true }).textContent())
      .toBe('Light');

    await page.getByRole('combobox', { name: 'Default profile' }).selectOption('quality');
    await expect.poll(async () => (await readJson(join(config(core), 'profiles.json'))).default).toBe('quality');
    await expect(page.getByRole('combobox', { name: 'Default profile' }).inputValue()).resolves.toBe('quality');
  });

  it('"Choose folder…" with a Versions folder puts that install in use; a folder without Roblox is refused', async () => {
    const { core, page, dialogAnswers, dialogRequests } = await openSettings({}, {
      files: { 'games/Versions/version-fedcba9876543210/RobloxPlayerBeta.exe': 'not really', 'games/empty/readme.txt': 'nothing' },
    });
    const home = dirname(core.roaming);
    expect(await hintOf(page, 'Roblox in use')).toBe('Not found');
    dialogAnswers.push(join(home, 'games', 'empty'));
    await page.getByRole('button', { name: 'Choose folder…' }).click();
    await expect(textOf(page.getByRole('dialog'))).resolves.toContain("Roblox isn't in that folder");
    expect((await settingsFile(core)).roblox?.installDir ?? null).toBeNull();
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();

    dialogAnswers.push(join(home, 'games', 'Versions'));
    await page.getByRole('button', { name: 'Choose folder…' }).click();
    await expect
      .poll(() => hintOf(page, 'Roblox in use'))
      .toBe(`Chosen folder · ? · ${join(home, 'games', 'Versions', 'version-fedcba9876543210')}`);
    expect((await settingsFile(core)).roblox.installDir).toBe(join(home, 'games', 'Versions'));
    expect(dialogRequests.map((r) => r.options)).toEqual([
      { directory: true, multiple: false, title: 'Choose the Roblox Versions folder or a version folder' },
      { directory: true, multiple: false, title: 'Choose the Roblox Versions folder or a version folder' },
    ]);
    await page.getByRole('button', { name: 'Automatic' }).click();
    await expect.poll(() => hintOf(page, 'Roblox in use')).toBe('Not found');
    expect((await settingsFile(core)).roblox.installDir).toBeNull();
  });

  it('"Region or city" lists the real regions; "Test ping" shows tiles for the answering regions', async () => {
    // Cloud regions 0 (us-east-1) and 8 (eu-west-2) answer: next to Ashburn and London.
    const listeners = await regionListeners([0, 8]);
    extra.push({ stop: async () => { for (const s of listeners.servers) await new Promise((done) => s.close(done)); } });
    const { page } = await openSettings(
      { servers: { pick: 'region', region: 'eu-west' } },
      { ping: listeners.port, web: { '/apis.rovalra.com/v1/datacenters/list': { body: CITIES } } },
    );
    const servers = section(page, 'servers');
    const choices = servers.getByRole('combobox', { name: 'Region or city' });
    await expect.poll(() => choices.locator('option').allTextContents()).toEqual([
      'NA East', 'NA Central', 'NA West', 'Latin America', 'Europe West', 'Europe East & Middle East', 'Asia', 'Oceania', 'Africa',
    ]);
    await expect(choices.inputValue()).resolves.toBe('eu-west');
    await servers.getByRole('button', { name: 'Test ping' }).click();
    await expect.poll(() => servers.locator('.tile').count(), { timeout: hangGuard(60_000) }).toBe(2);
    const tiles = await servers.locator('.tile').evaluateAll((els) =>
      els.map((e) => [e.querySelector('.region')?.textContent, /^\d+$/.test(e.querySelector('.big')?.textContent ?? '')]),
    );
    expect(tiles, JSON.stringify(tiles)).toEqual([['NA East', true], ['Europe West', true]]);
    await expect(servers.getByRole('button', { name: 'Test again' }).count()).resolves.toBe(1);
    await expect(choices.locator('option').allTextContents()).resolves.toEqual(expect.arrayContaining(['Ashburn (NA East)', 'London (Europe West)']));
    await mkdir(ARTEFACTS, { recursive: true });
    await servers.evaluate((e) => e.scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: join(ARTEFACTS, 'settings-real-core-servers.png') });
  });

  it('with the fake Discord in the runtime folder the badge reads "Connected to Discord", then "Off"', async () => {
    const { core, page } = await openSettings({ discord: { richPresence: false } });
    if ('missing' in host) throw new Error(host.missing);
    const program = join(dirname(host.path), 'corvyn-fake-discord');
    const peer: ChildProcess = spawn(program, [join(core.runtimeDir, 'discord-ipc-0'), 'ready'], { stdio: ['pipe', 'pipe', 'pipe'] });
    extra.push({
      stop: async () => {
        peer.stdin?.end();
        await new Promise((done) => (peer.exitCode !== null ? done(null) : peer.once('exit', done)));
      },
    });
    await new Promise<void>((done, fail) => {
      let out = '';
      peer.stdout?.on('data', (chunk: Buffer) => {
        out += chunk.toString('utf8');
        if (out.includes('listening')) done();
      });
      peer.once('exit', (code) => fail(new Error(`corvyn-fake-discord ended (${code})`)));
    });
    const badge = section(page, 'discord').locator('.state .badge');
    await expect(textOf(badge)).resolves.toBe('Off');
    const toggle = page.locator('[role="switch"][aria-label="Rich Presence"]');
    await toggle.click();
    await expect.poll(() => textOf(badge), { timeout: hangGuard(60_000) }).toBe('Connected to Discord');
    expect((await settingsFile(core)).discord.richPresence).toBe(true);
    await toggle.click();
    await expect.poll(() => textOf(badge)).toBe('Off');
    expect((await settingsFile(core)).discord.richPresence).toBe(false);
  });

  it('backups: back up, export, import, restore, delete and reset change the data folder', async () => {
    const { core, page, dialogAnswers, dialogRequests } = await openSettings();
    const backups = join(config(core), 'backups');
    const files = async () => (existsSync(backups) ? (await readdir(backups)).filter((f) => f.endsWith('.json')).sort() : []);
    const recovery = section(page, 'recovery');
    const rows = recovery.locator('.backup');
    const confirm = async (action: string) => {
      await page.getByRole('dialog').getByRole('button', { name: action, exact: true }).click();
    };
    await expect(recovery.getByText('No backups yet.', { exact: false }).count()).resolves.toBe(1);

    // Back up now: one manual backup, shown without a new fetch.
    await page.locator('[role="switch"][aria-label="Start hidden"]').click();
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(false);
    await recovery.getByRole('button', { name: 'Back up now' }).click();
    await expect.poll(() => rows.count()).toBe(1);
    expect(await files()).toHaveLength(1);
    await expect(textOf(rows.first())).resolves.toContain('Manual');

    // Export it where the test says.
    const exported = join(dirname(core.roaming), 'exported.json');
    dialogAnswers.push(exported);
    await rows.first().getByRole('button', { name: 'Export' }).click();
    await expect.poll(() => existsSync(exported)).toBe(true);
    const id = (await rows.first().getAttribute('data-id')) ?? '';
    expect(dialogRequests[0]).toEqual({
      cmd: 'plugin:dialog|save',
      options: { defaultPath: `corvyn-backup-${id}.json`, filters: [{ name: 'Corvyn backup', extensions: ['json'] }] },
    });

    // Change a setting, then import the exported file: the setting comes back, a safety backup appears.
    await page.locator('[role="switch"][aria-label="Start hidden"]').click();
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(true);
    dialogAnswers.push(exported);
    await recovery.getByRole('button', { name: 'Import' }).click();
    await expect(textOf(page.getByRole('dialog').locator('h2'))).resolves.toBe('Restore this backup?');
    await confirm('Restore');
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(false);
    await expect.poll(() => rows.count()).toBe(2);
    expect(await files()).toHaveLength(2);
    await expect(page.locator('[role="switch"][aria-label="Start hidden"]').getAttribute('aria-checked')).resolves.toBe('false');

    // Restore the manual backup from its row.
    await page.locator('[role="switch"][aria-label="Start hidden"]').click();
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(true);
    await recovery.locator(`.backup[data-id="${id}"]`).getByRole('button', { name: 'Restore' }).click();
    await confirm('Restore');
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(false);
    await expect.poll(() => rows.count()).toBe(3);

    // Delete the manual one.
    await recovery.locator(`.backup[data-id="${id}"]`).getByRole('button', { name: 'Delete' }).click();
    await confirm('Delete');
    await expect.poll(() => rows.count()).toBe(2);
    await expect.poll(async () => (await files()).length).toBe(2);
    await expect(recovery.locator(`.backup[data-id="${id}"]`).count()).resolves.toBe(0);

    // Reset: defaults back, profiles to the built-ins, a backup first.
    await page.getByRole('combobox', { name: 'Default profile' }).selectOption('quality');
    await expect.poll(async () => (await readJson(join(config(core), 'profiles.json'))).default).toBe('quality');
    await recovery.getByRole('button', { name: 'Reset settings' }).click();
    await expect(textOf(page.getByRole('dialog').locator('h2'))).resolves.toBe("Reset Corvyn's settings?");
    await confirm('Reset');
    await expect.poll(async () => (await settingsFile(core)).general.startMinimized).toBe(true);
    await expect.poll(async () => (await readJson(join(config(core), 'profiles.json'))).default).not.toBe('quality');
    await expect.poll(() => rows.count()).toBe(3);
    await expect(page.getByRole('combobox', { name: 'Default profile' }).inputValue()).resolves.not.toBe('quality');
    await mkdir(ARTEFACTS, { recursive: true });
    await recovery.evaluate((e) => e.scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: join(ARTEFACTS, 'settings-real-core-recovery.png') });
  });

  it('"Remove flags" removes Corvyn\'s file; "Restore" puts the frame-rate value back', async () => {
    const body = '{\n  "FFlagDebugTest": "True"\n}';
    const flagsPath = 'local/Roblox/Versions/version-0123456789abcdef/ClientSettings/ClientAppSettings.json';
    const { core, page } = await openSettings(
      { originalFpsCap: 60 },
      {
        files: {
          [flagsPath]: body,
          // The ledger that says Corvyn wrote that file, read when the core starts.
          'roaming/Corvyn/applied.json': (home) =>
            JSON.stringify({
              files: {
                [join(home, flagsPath)]: {
                  sha256: createHash('sha256').update(body).digest('hex'),
                  writtenAt: '2026-01-01T00:00:00Z',
                  flagCount: 1,
                },
              },
            }),
          'local/Roblox/GlobalBasicSettings_13.xml':
            '<?xml version="1.0" encoding="utf-8"?>\n<roblox version="4">\n<Item class="UserGameSettings" referent="RBX0">\n<Properties>\n<int name="FramerateCap">240</int>\n</Properties>\n</Item>\n</roblox>',
        },
      },
    );
    const flagsFile = join(dirname(core.roaming), flagsPath);
    const recovery = section(page, 'recovery');
    await recovery.getByRole('button', { name: 'Remove flags' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove', exact: true }).click();
    await expect.poll(() => toasts(page)).toContain('Removed 1 file(s).');
    expect(existsSync(flagsFile)).toBe(false);

    const restore = page.locator('.field').filter({ hasText: "Restore Roblox's frame-rate setting" }).getByRole('button', { name: 'Restore' });
    await restore.click();
    await expect.poll(() => toasts(page)).toContain('Frame-rate setting restored');
    expect(await readFile(join(core.local, 'Roblox', 'GlobalBasicSettings_13.xml'), 'utf8')).toContain('<int name="FramerateCap">60</int>');
    expect((await settingsFile(core)).originalFpsCap).toBeNull();
  });

  it('"Show recent" lists real log lines; "Copy diagnostics" copies the report; both "Open" buttons reach the opener', async () => {
    const { core, page, context } = await openSettings();
    const advanced = section(page, 'advanced');
    await advanced.getByRole('button', { name: 'Show recent' }).click();
    await expect.poll(() => advanced.locator('pre span').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringMatching(/^\d\d:\d\d:\d\d INFO {2}\S+ Corvyn 0\.3\.8 starting$/)]),
    );
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(core.url).origin });
    await advanced.getByRole('button', { name: 'Copy diagnostics' }).click();
    await expect.poll(() => toasts(page)).toContain('Diagnostics copied');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(/^Corvyn diagnostics · /);
    await advanced.getByRole('button', { name: 'Preview' }).click();
    await expect.poll(async () => (await advanced.locator('pre').last().textContent()) ?? '').toMatch(/^Corvyn diagnostics · /);
    await mkdir(ARTEFACTS, { recursive: true });
    await advanced.evaluate((e) => e.scrollIntoView({ block: 'start' }));
    await page.screenshot({ path: join(ARTEFACTS, 'settings-real-core-advanced.png') });

    // One at a time: two requests in flight together may reach the core in either order.
    const opened = async () => (await core.shellOperations()).filter((o) => o.op === 'open_path').map((o) => o.path);
    await advanced.getByRole('button', { name: 'Open folder' }).click();
    await expect.poll(opened).toEqual([join(core.local, 'tovel.qem.corvyn', 'logs')]);
    await section(page, 'recovery').getByRole('button', { name: 'Open', exact: true }).click();
    await expect.poll(opened).toEqual([join(core.local, 'tovel.qem.corvyn', 'logs'), join(core.roaming, 'Corvyn')]);
  });

  describe('Updates', () => {
    const FEED = '/corvyn.app/corvyn/updates/latest.json';
    const PACKAGE = '/downloads.corvyn.app/linux/corvyn';
    const NOTES = 'Faster starts.\nThe ping test shows every region.';
    const OLD_PROGRAM = 'the running program';

    /** Settings with a signed 0.4.0 on the fake feed; `tamper` flips a byte of the package after signing. */
    async function openWithUpdate(tamper: boolean, hold?: Promise<unknown>) {
      const keys = await updateKeys();
      extra.push(keys);
      const signed = randomBytes(512 * 1024);
      const signature = await keys.sign(signed, 'corvyn 0.4.0 linux-x86_64');
      const served = Buffer.from(signed);
      if (tamper) served[1000] ^= 0x01;
      const opened = await openSettings(
        {},
        {
          files: { 'bin/corvyn': OLD_PROGRAM },
          env: {
            CORVYN_TESTHOST_UPDATER_PUBKEY: keys.publicKey,
            CORVYN_TESTHOST_PROGRAM: (home) => join(home, 'bin', 'corvyn'),
          },
          web: { [FEED]: { body: releaseFeed('0.4.0', NOTES, signature) }, [PACKAGE]: { body: served, hold } },
        },
      );
      const { page } = opened;
      await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Updates' }).click();
      const updates = section(page, 'updates');
      await updates.getByRole('button', { name: 'Check now' }).click();
      const versionHint = updates.locator('.field').first().locator('.hint');
      await expect.poll(() => textOf(versionHint)).toBe('Version 0.4.0 is available');
      return { ...opened, updates, signed, program: join(dirname(opened.core.roaming), 'bin', 'corvyn') };
    }

    it('"Check now" offers 0.4.0 with its notes; "Install and restart" downloads with progress, installs and restarts', async () => {
      let release = () => {};
      const hold = new Promise<void>((done) => (release = done));
      const { core, page, updates, signed, program } = await openWithUpdate(false, hold);
      await expect(updates.locator('pre').textContent()).resolves.toBe(NOTES);
      expect(core.webRequests.filter((path) => path.endsWith('.json'))).toEqual([FEED]);

      await updates.getByRole('button', { name: 'Install and restart' }).click();
      // Held half-way, the download shows how far it got.
      await expect.poll(() => textOf(updates.locator('.badge'))).toMatch(/^Downloading (25|50)%$/);
      await mkdir(ARTEFACTS, { recursive: true });
      await updates.evaluate((e) => e.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: join(ARTEFACTS, 'settings-real-core-update-downloading.png') });
      release();
      await expect.poll(() => textOf(updates.locator('.badge'))).toBe('Installing…');
      await expect.poll(async () => (await core.shellOperations()).filter((o) => o.op === 'restart').length).toBe(1);
      expect((await readFile(program)).equals(signed)).toBe(true);
      expect((await stat(program)).mode & 0o777).toBe(0o755);
      await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    });

    it('a tampered package is refused with the problem dialog and the program stays as it was', async () => {
      const { core, page, updates, program } = await openWithUpdate(true);
      await updates.getByRole('button', { name: 'Install and restart' }).click();
      const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
      await dialog.waitFor();
      const shown = (await dialog.textContent()) ?? '';
      expect(shown).toContain("The update didn't install");
      expect(shown).toContain("The downloaded update's signature didn't match Corvyn's key, so it was not installed.");
      await expect(readFile(program, 'utf8')).resolves.toBe(OLD_PROGRAM);
      expect((await core.shellOperations()).filter((o) => o.op === 'restart')).toEqual([]);
    });
  });
});
