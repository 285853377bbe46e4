// Colours of terminal cells: xterm's default 256-colour palette, and how a cell's colours and
// attributes become CSS.

import type {Color} from '../common/messages.js';

// The bits of a span's flags the page draws (the client's `Flags`, copied: the page loads only
// its own modules; a test compares the two).
export const Flags = {
  inverse: 1,
  bold: 2,
  italic: 4,
  underline: 8,
  wide: 32,
  wideSpacer: 64,
  dim: 128,
  hidden: 256,
  strikeout: 512,
  leadingWideSpacer: 1024,
  doubleUnderline: 2048,
  curlyUnderline: 4096,
  dottedUnderline: 8192,
  dashedUnderline: 16384,
} as const;

const defaultForeground = 'var(--fg)';
const defaultBackground = 'var(--bg)';

function buildPalette(): string[] {
  const palette = [
    '#000000', '#cd0000', '#00cd00', '#cdcd00', '#0000ee', '#cd00cd', '#00cdcd', '#e5e5e5',
    '#7f7f7f', '#ff0000', '#00ff00', '#ffff00', '#5c5cff', '#ff00ff', '#00ffff', '#ffffff',
  ];
  const levels = [0, 95, 135, 175, 215, 255];
  for (let index = 0; index < 216; index++) {
    const [r, g, b] = [levels[Math.floor(index / 36)]!, levels[Math.floor(index / 6) % 6]!, levels[index % 6]!];
    palette.push(`rgb(${r}, ${g}, ${b})`);
  }
  for (let step = 0; step < 24; step++) {
    const level = 8 + step * 10;
    palette.push(`rgb(${level}, ${level}, ${level})`);
  }
  return palette;
}

export const palette = buildPalette();

/** CSS colour of a cell colour; undefined for the default of its kind. */
function css(color: Color, bold: boolean): string | undefined {
  switch (color.kind) {
    case 'rgb':
      return `rgb(${color.value[0]}, ${color.value[1]}, ${color.value[2]})`;
    case 'indexed':
      return palette[color.value];
    case 'named':
      // As xterm does by default, bold text in one of the eight normal colours is drawn bright.
      if (color.value < 8 && bold) return palette[color.value + 8];
      return color.value < 16 ? palette[color.value] : undefined;
  }
}

const underlines: [number, string][] = [
  [Flags.underline, 'solid'],
  [Flags.doubleUnderline, 'double'],
  [Flags.curlyUnderline, 'wavy'],
  [Flags.dottedUnderline, 'dotted'],
  [Flags.dashedUnderline, 'dashed'],
];

/** Inline CSS of a run of cells with these colours and flags. */
export function cellStyle(foreground: Color, background: Color, flags: number): string {
  let fg = css(foreground, (flags & Flags.bold) !== 0);
  let bg = css(background, false);
  if (flags & Flags.inverse) {
    [fg, bg] = [bg ?? defaultBackground, fg ?? defaultForeground];
  }
  let style = '';
  if (flags & Flags.hidden) style += 'color:transparent;';
  else if (flags & Flags.dim) style += `color:color-mix(in srgb, ${fg ?? defaultForeground} 55%, transparent);`;
  else if (fg) style += `color:${fg};`;
  if (bg) style += `background-color:${bg};`;
  if (flags & Flags.bold) style += 'font-weight:bold;';
  if (flags & Flags.italic) style += 'font-style:italic;';
  const lines: string[] = [];
  for (const [bit, kind] of underlines) {
    if (flags & bit) {
      lines.push('underline');
      style += `text-decoration-style:${kind};`;
    }
  }
  if (flags & Flags.strikeout) lines.push('line-through');
  if (lines.length > 0) style += `text-decoration-line:${lines.join(' ')};`;
  return style;
}
