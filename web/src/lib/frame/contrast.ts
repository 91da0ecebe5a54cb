// Contrast of the theme's colour pairs (WCAG 2): the custom properties of each theme as the page's style
// sheet defines them, translucent layers laid over the colour beneath them.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Rgba extends Rgb {
  a: number;
}

// "#rgb", "#rrggbb" or "rgb(a)(r, g, b[, a])"; null for anything else.
export function parse_colour(text: string): Rgba | null {
  const value = text.trim();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const digits = (hex[1] as string).length === 3 ? [...(hex[1] as string)].map((d) => d + d).join('') : (hex[1] as string);
    return {
      r: parseInt(digits.slice(0, 2), 16),
      g: parseInt(digits.slice(2, 4), 16),
      b: parseInt(digits.slice(4, 6), 16),
      a: 1,
    };
  }
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(value);
  if (fn) return { r: Number(fn[1]), g: Number(fn[2]), b: Number(fn[3]), a: fn[4] === undefined ? 1 : Number(fn[4]) };
  return null;
}

// `top` laid over the opaque `base`.
export function over(top: Rgba, base: Rgb): Rgb {
  const mix = (t: number, b: number) => t * top.a + b * (1 - top.a);
  return { r: mix(top.r, base.r), g: mix(top.g, base.g), b: mix(top.b, base.b) };
}

function luminance(c: Rgb): number {
  const channel = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

export function contrast_ratio(a: Rgb, b: Rgb): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

// The custom properties of the rule whose selector is exactly `selector` ("" when there is none).
function block(css: string, selector: string): string {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) return '';
  const open = css.indexOf('{', start);
  return css.slice(open + 1, css.indexOf('}', open));
}

function properties(body: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const match of body.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) {
    out.set(match[1] as string, (match[2] as string).trim());
  }
  return out;
}

// Each theme's properties: the light ones of :root, the dark ones over them.
export function theme_properties(css: string): Record<'light' | 'dark', Map<string, string>> {
  const light = properties(block(css, ':root'));
  const dark = new Map(light);
  for (const [name, value] of properties(block(css, ':root[data-theme="dark"]'))) dark.set(name, value);
  return { light, dark };
}

// A text colour over a background, itself laid over further layers (listed top to bottom) down to an opaque one.
export interface Pair {
  text: string;
  background: string[];
}

export function pair_contrast(theme: Map<string, string>, pair: Pair): number {
  const colour = (name: string): Rgba => {
    const value = theme.get(name);
    const parsed = value === undefined ? null : parse_colour(value);
    if (parsed === null) throw new Error(`${name} is not a colour: ${value}`);
    return parsed;
  };
  const layers = pair.background.map(colour);
  const base = layers.pop() as Rgba;
  if (base.a !== 1) throw new Error(`${pair.background.at(-1)} is not opaque`);
  let beneath: Rgb = base;
  for (const layer of layers.reverse()) beneath = over(layer, beneath);
  return contrast_ratio(over(colour(pair.text), beneath), beneath);
}
