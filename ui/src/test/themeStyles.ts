// The page's style sheet as the build makes it (index.css through Tailwind with
// the page's own configuration), and the colours it gives an element in either
// theme: enough of the cascade to follow the theme layer's tokens, remaps and
// component classes, and WCAG contrast between the results.

import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import postcss from "postcss";
import tailwindcss from "tailwindcss";
import tailwindConfig from "../../tailwind.config";
import { DEFAULT_ACCENT_RGB } from "../AppRoot";

export type Theme = "dark" | "light";
export type Rgba = readonly [number, number, number, number];

interface Declaration {
  value: string;
  important: boolean;
}

interface StyleRule {
  selectors: string[];
  declarations: Map<string, Declaration>;
  order: number;
}

const STYLESHEET = resolve(__dirname, "../index.css");

// ---- Colours ------------------------------------------------------------------------

export function parseColour(text: string): Rgba {
  const value = text.trim().toLowerCase();
  if (value === "transparent") {
    return [0, 0, 0, 0];
  }
  const hex = /^#([0-9a-f]{3,8})$/.exec(value);
  if (hex) {
    const digits = hex[1].length <= 4 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
    const channel = (i: number) => parseInt(digits.slice(i * 2, i * 2 + 2), 16);
    return [channel(0), channel(1), channel(2), digits.length === 8 ? channel(3) / 255 : 1];
  }
  const rgb = /^rgba?\(([^)]*)\)$/.exec(value);
  if (rgb) {
    const [r, g, b, a = "1"] = rgb[1].split(/[\s,/]+/).filter(Boolean);
    const alpha = a.endsWith("%") ? parseFloat(a) / 100 : parseFloat(a);
    return [parseFloat(r), parseFloat(g), parseFloat(b), alpha];
  }
  throw new Error(`not a colour this test reads: ${text}`);
}

/** `top` painted over `bottom` (normal blending). */
export function over(top: Rgba, bottom: Rgba): Rgba {
  const alpha = top[3] + bottom[3] * (1 - top[3]);
  if (alpha === 0) {
    return [0, 0, 0, 0];
  }
  const mix = (i: number) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / alpha;
  return [mix(0), mix(1), mix(2), alpha];
}

function luminance([r, g, b]: Rgba): number {
  const channel = (v: number) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** WCAG contrast ratio of two opaque colours. */
export function contrastRatio(a: Rgba, b: Rgba): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

// ---- The style sheet ---------------------------------------------------------------

function unescapeClass(name: string): string {
  return name.replace(/\\(.)/g, "$1");
}

// Whether the root part of a selector (":root" with its attribute tests) holds for `theme`.
function rootMatches(part: string, theme: Theme): boolean | null {
  if (!part.startsWith(":root")) {
    return null;
  }
  const rest = part.slice(":root".length);
  switch (rest) {
    case "":
      return true;
    case '[data-theme="light"]':
      return theme === "light";
    case '[data-theme="dark"]':
    case ':not([data-theme="light"])':
      return theme === "dark";
    default:
      return false;
  }
}

// The classes a compound selector of plain classes needs, or null for any other selector.
function classesOf(compound: string): string[] | null {
  const names = compound.match(/\.((?:\\.|[^.\\:\s])+)/g);
  if (!names || names.join("") !== compound) {
    return null;
  }
  return names.map((name) => unescapeClass(name.slice(1)));
}

function specificity(selector: string): number {
  return (selector.match(/\.(?:\\.|[^.\\:\s[])+|\[[^\]]*\]|:(?!not\()[a-z-]+/g) ?? []).length;
}

export class Stylesheet {
  constructor(private readonly rules: readonly StyleRule[]) {}

  /** The tokens (custom properties of the root element) of `theme`, with the page's accent. */
  tokens(theme: Theme): Map<string, string> {
    const tokens = new Map<string, string>();
    for (const rule of this.rules) {
      if (rule.selectors.some((selector) => rootMatches(selector, theme) === true)) {
        for (const [name, { value }] of rule.declarations) {
          if (name.startsWith("--")) {
            tokens.set(name, value);
          }
        }
      }
    }
    // The page sets the accent on the root element's own style.
    tokens.set("--accent-rgb", DEFAULT_ACCENT_RGB);
    return tokens;
  }

  /** The value `property` takes on an element carrying `classes`, or null when no rule sets it. */
  declared(theme: Theme, classes: readonly string[], property: string): string | null {
    let best: { declaration: Declaration; rule: StyleRule; weight: number } | null = null;
    for (const rule of this.rules) {
      const declaration = rule.declarations.get(property);
      if (!declaration) {
        continue;
      }
      for (const selector of rule.selectors) {
        const parts = selector.trim().split(/\s+/);
        const root = parts.length === 2 ? rootMatches(parts[0], theme) : true;
        const needed = classesOf(parts[parts.length - 1]);
        if (parts.length > 2 || root !== true || !needed || !needed.every((name) => classes.includes(name))) {
          continue;
        }
        const weight = (declaration.important ? 1000 : 0) + specificity(selector);
        if (!best || weight > best.weight || (weight === best.weight && rule.order > best.rule.order)) {
          best = { declaration, rule, weight };
        }
      }
    }
    if (!best) {
      return null;
    }
    return this.substitute(best.declaration.value, best.rule, theme);
  }

  private substitute(value: string, rule: StyleRule, theme: Theme): string {
    const tokens = this.tokens(theme);
    let text = value;
    for (let round = 0; round < 10 && text.includes("var("); round += 1) {
      text = text.replace(/var\((--[\w-]+)(?:,\s*([^()]*))?\)/g, (_, name: string, fallback?: string) => {
        const local = rule.declarations.get(name)?.value;
        const found = local ?? tokens.get(name) ?? fallback;
        if (found === undefined) {
          throw new Error(`no value for ${name}`);
        }
        return found;
      });
    }
    return text;
  }

  /**
   * The text colour and the background behind it for an element whose own
   * classes come last in `layers`, inside elements with the classes before
   * them (outermost first), on the document's background.
   */
  colours(theme: Theme, layers: readonly (readonly string[])[]): { text: Rgba; background: Rgba } {
    const tokens = this.tokens(theme);
    let background = parseColour(tokens.get("--app-bg")!);
    let text = parseColour(tokens.get("--text-main")!);
    for (const classes of layers) {
      const fill = this.declared(theme, classes, "background-color");
      if (fill) {
        background = over(parseColour(fill), background);
      }
      const colour = this.declared(theme, classes, "color");
      if (colour) {
        text = parseColour(colour);
      }
    }
    return { text: over(text, background), background };
  }
}

/** The style sheet with the utilities that `classes` (in markup form) ask for. */
export async function buildStylesheet(classes: Iterable<string>): Promise<Stylesheet> {
  const source = readFileSync(STYLESHEET, "utf8");
  const content = [{ raw: [...classes].join(" "), extension: "html" }];
  const result = await postcss([tailwindcss({ ...tailwindConfig, content })]).process(source, { from: STYLESHEET });
  const rules: StyleRule[] = [];
  result.root.walkRules((rule) => {
    if (rule.parent?.type === "atrule") {
      return; // media groups (responsive variants, reduced motion) play no part in these colours
    }
    const declarations = new Map<string, Declaration>();
    rule.walkDecls((declaration) => {
      declarations.set(declaration.prop, { value: declaration.value, important: declaration.important === true });
    });
    rules.push({ selectors: rule.selectors, declarations, order: rules.length });
  });
  return new Stylesheet(rules);
}

/** The class lists of `element` and its ancestors below the body, outermost first. */
export function classLayers(element: Element): string[][] {
  const layers: string[][] = [];
  for (let node: Element | null = element; node && node !== document.body; node = node.parentElement) {
    layers.unshift([...node.classList]);
  }
  return layers;
}
