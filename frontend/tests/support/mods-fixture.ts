// A Roblox version folder with the content files the customisations replace, small but real, as
// seeded files of a real core (RealCoreOptions.files): the cursors, the emote wheel's textures in
// every size, ouch.ogg (no oof.ogg), a font family and six flat sky faces, each its own colour.

import { crc32, deflateSync } from 'node:zlib';

export const VERSION_FOLDER = 'local/Roblox/Versions/version-0123456789abcdef';

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A PNG of one colour, 8-bit RGBA. */
export function solidPng(width: number, height: number, r: number, g: number, b: number, a = 255): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 4);
  for (let x = 0; x < width; x += 1) row.set([r, g, b, a], 1 + x * 4);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** A flat DXT1 texture of `side` pixels a side in one 5:6:5 colour. */
export function flatDxt1(side: number, rgb565: number): Buffer {
  const blocks = Math.ceil(side / 4);
  const header = Buffer.alloc(128);
  header.write('DDS ', 0, 'latin1');
  [124, 0xa1007, side, side, blocks * blocks * 8, 0, 1].forEach((v, i) => header.writeUInt32LE(v, 4 + i * 4));
  header.writeUInt32LE(32, 76);
  header.writeUInt32LE(4, 80);
  header.write('DXT1', 84, 'latin1');
  const block = Buffer.alloc(8);
  block.writeUInt16LE(rgb565, 0);
  block.writeUInt16LE(rgb565, 2);
  return Buffer.concat([header, ...Array.from({ length: blocks * blocks }, () => block)]);
}

export const SKY_COLOURS: Record<string, number> = { rt: 0xf800, ft: 0x07e0, lf: 0x001f, bk: 0xffe0, up: 0xffff, dn: 0x0000 };

/** Roblox's files of the fixture, by path relative to the version folder. */
export function robloxFiles(): Record<string, Buffer> {
  const files: Record<string, Buffer> = {
    'RobloxPlayerBeta.exe': Buffer.alloc(0),
    'content/textures/Cursors/KeyboardMouse/ArrowCursor.png': solidPng(4, 4, 250, 250, 250),
    'content/textures/Cursors/KeyboardMouse/ArrowFarCursor.png': solidPng(4, 4, 200, 200, 200),
    'content/textures/MouseLockedCursor.png': solidPng(4, 4, 10, 20, 30),
    'content/sounds/ouch.ogg': Buffer.from('OggS fixture ouch'),
    'content/fonts/families/Fixture.json': Buffer.from(
      JSON.stringify({
        name: 'Fixture',
        faces: [
          { name: 'Regular', weight: 400, assetId: 'rbxasset://fonts/Fixture-Regular.ttf' },
          { name: 'Bold', weight: 700, assetId: 'rbxasset://fonts/Fixture-Bold.ttf' },
        ],
      }),
    ),
  };
  const textures = ['SegmentedCircle', 'CircleBackground', 'SelectedGradient', 'SelectedLine'];
  for (const size of ['Small', 'Large', 'TenFoot'])
    for (const suffix of ['', '@2x', '@3x'])
      textures.forEach((name, t) => {
        files[`content/textures/ui/Emotes/${size}/${name}${suffix}.png`] = solidPng(8, 4, 60 * t, 90, 120, 200);
      });
  for (const [side, colour] of Object.entries(SKY_COLOURS)) {
    files[`PlatformContent/pc/textures/sky/sky512_${side}.tex`] = flatDxt1(16, colour);
  }
  return files;
}

/** The fixture as seeded files of a real core's home folder. */
export function seededRobloxFiles(): Record<string, Buffer> {
  return Object.fromEntries(Object.entries(robloxFiles()).map(([path, bytes]) => [`${VERSION_FOLDER}/${path}`, bytes]));
}
