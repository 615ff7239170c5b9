// The options of the shared drop-down, apart from its drawing.

// Texts (label = value) or records {value, label}; values trimmed, empty ones dropped.
export function normalizeOptions(options) {
  const out = [];
  for (const o of Array.isArray(options) ? options : []) {
    if (o && typeof o === 'object') {
      const value = String(o.value ?? '').trim();
      if (value) out.push({ value, label: o.label ? String(o.label) : value });
    } else if (o !== null && o !== undefined) {
      const value = String(o).trim();
      if (value) out.push({ value, label: value });
    }
  }
  return out;
}

// The options whose label holds `text`, without regard to case.
export function filterOptions(options, text) {
  const needle = String(text ?? '').toLowerCase();
  if (!needle) return options;
  return options.filter((o) => o.label.toLowerCase().includes(needle));
}

// The chosen value if it is still among the options, else empty.
export function keptValue(options, value) {
  const v = String(value ?? '').trim();
  return options.some((o) => o.value === v) ? v : '';
}
