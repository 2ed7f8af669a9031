// Contrast of the text the page shows, measured in the real window: every
// visible text (and every input's placeholder) against the background that
// the element and its ancestors paint behind it, composited down to the
// document's own. WCAG AA asks 4.5:1, and 3:1 for large text (24 px, or
// 18.66 px bold). Text of disabled controls is left out, as the guidelines do.

// Runs in the page: the texts below the required contrast, each with its
// colours and ratio. `within` is a selector of the part of the page to check.
export function lowContrastTexts(within) {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return null;
    const [r, g, b, a = '1'] = m[1].split(/[\s,/]+/).filter(Boolean);
    return [Number(r), Number(g), Number(b), Number(a)];
  };
  const over = (top, bottom) => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const mix = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
    return [mix(0), mix(1), mix(2), a];
  };
  const luminance = ([r, g, b]) => {
    const channel = (v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const lerp = (from, to, t) => from.map((v, i) => v + (to[i] - v) * t);
  // The element and its ancestors, outermost first: each one's background and
  // opacity; null when one paints an image (a gradient), which is not measured.
  const layersOf = (element) => {
    const layers = [];
    for (let node = element; node instanceof Element; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      layers.unshift({ background: parse(style.backgroundColor) ?? [0, 0, 0, 0], opacity: Number(style.opacity) });
    }
    return layers;
  };
  // What ends up on screen where the layers (from `index` inward) paint over
  // `below`, with `top` (a text colour, or nothing) drawn last. An element
  // with an opacity below 1 fades all it paints, text included, into what
  // lies under it.
  const paint = (layers, index, below, top) => {
    if (index === layers.length) return top ? over(top, below) : below;
    const { background, opacity } = layers[index];
    const inside = paint(layers, index + 1, over(background, below), top);
    return lerp(below, inside, opacity);
  };
  const disabled = (element) => element.closest(':disabled, [aria-disabled="true"]') !== null;
  // Laid out, not hidden, and not faded out entirely (the toasts stacked
  // behind the front one show none of their text).
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    if (box.width <= 1 || box.height <= 1 || style.visibility !== 'visible') return false;
    let opacity = 1;
    for (let node = element; node instanceof Element; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return opacity > 0.05;
  };

  const failures = [];
  const check = (element, text, colourText, fontSize, fontWeight) => {
    const layers = layersOf(element);
    const fg = parse(colourText);
    if (!layers || !fg) return;
    const canvas = [255, 255, 255, 1];
    const background = paint(layers, 0, canvas, null);
    const shown = paint(layers, 0, canvas, fg);
    const large = fontSize >= 24 || (fontSize >= 18.66 && fontWeight >= 700);
    const need = large ? 3 : 4.5;
    const got = ratio(shown, background);
    if (got + 1e-9 < need) {
      failures.push({
        text: text.trim().slice(0, 60),
        classes: element.getAttribute('class') ?? element.tagName.toLowerCase(),
        colour: colourText,
        background: `rgb(${background.slice(0, 3).map(Math.round).join(', ')})`,
        ratio: Math.round(got * 100) / 100,
        need,
      });
    }
  };

  const root = document.querySelector(within) ?? document.body;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (!element || !node.textContent.trim() || seen.has(element)) continue;
    // A toast on its way out is no longer shown.
    if (element.closest('script, style, [data-removed="true"]')) continue;
    seen.add(element);
    if (!visible(element) || disabled(element)) continue;
    const style = getComputedStyle(element);
    check(element, node.textContent, style.color, parseFloat(style.fontSize), Number(style.fontWeight));
  }
  // The engine computes no style for "::placeholder": take the colour of the
  // last placeholder rule that matches the field (utilities come after the
  // reset; an important one wins), resolved on a probe element inside the
  // field's parent.
  const placeholderRules = [];
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (!(rule instanceof CSSStyleRule) || !rule.selectorText.includes('::placeholder') || !rule.style.color) continue;
      for (const part of rule.selectorText.split(',')) {
        if (part.includes('::placeholder')) placeholderRules.push({ base: part.replace('::placeholder', '').trim() || '*', style: rule.style });
      }
    }
  }
  for (const field of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (!field.placeholder || field.value || !visible(field) || disabled(field)) continue;
    const matching = placeholderRules.filter(({ base }) => field.matches(base));
    const important = matching.filter(({ style }) => style.getPropertyPriority('color') === 'important');
    const rule = (important.length > 0 ? important : matching).at(-1);
    const probe = document.createElement('span');
    for (const name of rule ? rule.style : []) probe.style.setProperty(name, rule.style.getPropertyValue(name));
    field.parentElement.appendChild(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    const style = getComputedStyle(field);
    check(field, `placeholder: ${field.placeholder}`, colour, parseFloat(style.fontSize), Number(style.fontWeight));
  }
  return failures;
}
