// What the Discord section's preview and status badge show, worked out from the store's records.

import type { NowPlaying, Player, PresenceStatus, Settings } from '../../lib/types';

export type BadgeTone = 'ok' | 'info' | 'neutral' | 'bad' | 'warn';

export function presenceBadge(status: PresenceStatus): { tone: BadgeTone; text: string } {
  switch (status.state) {
    case 'connected':
      return { tone: 'ok', text: 'Connected to Discord' };
    case 'connecting':
      return { tone: 'info', text: 'Connecting…' };
    case 'discordNotRunning':
      return { tone: 'neutral', text: "Discord isn't running. Corvyn will connect when it starts." };
    case 'rejected':
      return { tone: 'bad', text: `Discord refused the connection: ${status.detail ?? ''}` };
    case 'error':
      return { tone: 'bad', text: status.detail ?? '' };
    case 'notConfigured':
      return { tone: 'warn', text: 'This build has no Discord application ID.' };
    default:
      return { tone: 'neutral', text: 'Off' };
  }
}

export interface PreviewInput {
  discord: Settings['discord'];
  nowPlaying: NowPlaying | null;
  player: Player | null;
  robloxRunning: boolean;
  profileName: string | null;
}

export function presencePreview(input: PreviewInput) {
  const { discord, nowPlaying, player, robloxRunning, profileName } = input;
  const shownGame = nowPlaying?.game && discord.showGame ? nowPlaying.game : null;
  const base = robloxRunning ? 'Playing Roblox' : 'In the launcher';
  let statusLine: string | null = null;
  if (discord.showRobloxStatus && discord.showProfile && profileName) statusLine = `${base} · ${profileName} profile`;
  else if (discord.showRobloxStatus) statusLine = base;
  else if (discord.showProfile && profileName) statusLine = `${profileName} profile`;
  const buttons: string[] = [];
  if (shownGame && discord.joinButton && nowPlaying?.joinUrl) buttons.push('Join server');
  if (discord.profileButton && player) buttons.push('Roblox profile');
  if (buttons.length < 2) buttons.push('Get Corvyn');
  return { shownGame, statusLine, buttons };
}
