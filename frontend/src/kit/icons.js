// Icons drawn from the theme's orluneICONS.json: each an SVG of outlined shapes on a
// 24 × 24 box, stroked in the current text colour.
import ICONS from '../../themes/orluneICONS.json';

const SVG = 'http://www.w3.org/2000/svg';

// The record of `group`/`name`, or null.
export function iconRecord(group, name) {
  const g = ICONS[group];
  return (g && g[name]) || null;
}

// A new <svg> element for the icon, or null when there is no such icon.
export function iconElement(doc, group, name, size = 24) {
  return svgFromRecord(doc, iconRecord(group, name), size);
}

// A new <svg> element drawing `icon` (a record of an icon file), or null without one.
export function svgFromRecord(doc, icon, size = 24) {
  if (!icon) return null;
  const svg = doc.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', icon.viewBox || '0 0 24 24');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('aria-hidden', 'true');
  for (const part of icon.paths || []) {
    const el = doc.createElementNS(SVG, part.type);
    for (const [key, value] of Object.entries(part)) {
      if (key !== 'type') el.setAttribute(key, String(value));
    }
    svg.appendChild(el);
  }
  return svg;
}
