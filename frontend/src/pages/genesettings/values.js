// The values of the setting editors, apart from their drawing: what an editor starts
// with, what "Set Default" puts in, when a control holds an unsaved change, and which
// bound method saves a value.

const finite = (x) => typeof x === 'number' && Number.isFinite(x);

function numberOf(text, fallback) {
  if (text === undefined || text === null || String(text).trim() === '') return fallback;
  const n = Number(text);
  return Number.isFinite(n) ? n : fallback;
}

export const rangeBounds = (s) => ({
  lower: finite(s.range_lower) ? s.range_lower : 0,
  upper: finite(s.range_upper) ? s.range_upper : 100,
  step: finite(s.range_step) && s.range_step > 0 ? s.range_step : 1,
});

// The saved value, or the declared default while nothing was saved.
export function currentValue(s) {
  if (s.set_from_config) {
    if (s.type === 'boolean') return Boolean(s.boolean_value);
    if (s.type === 'number' || s.type === 'range') return finite(s.number_value) ? s.number_value : 0;
    return s.string_value ?? '';
  }
  if (s.type === 'boolean') return s.default_value === 'true';
  if (s.type === 'number' || s.type === 'range') return numberOf(s.default_value, 0);
  return s.default_value ?? '';
}

// What "Set Default" (and "Reset Gene To Defaults") saves.
export function defaultValue(s) {
  switch (s.type) {
    case 'boolean':
      return s.default_value === 'true';
    case 'number':
      return numberOf(s.default_value, 0);
    case 'range': {
      const { lower, upper } = rangeBounds(s);
      return Math.min(upper, Math.max(lower, numberOf(s.default_value, lower)));
    }
    case 'list': {
      const options = s.list_options ?? [];
      if (options.includes(s.default_value)) return s.default_value;
      return options.length > 0 ? options[0] : '';
    }
    default:
      return s.default_value ?? '';
  }
}

// Whether the control's value differs from the current one.
export function differs(type, value, current) {
  if (type === 'number' || type === 'range') {
    const a = Number(value);
    const b = Number(current);
    if (Number.isNaN(a) && Number.isNaN(b)) return false;
    return a !== b;
  }
  if (type === 'boolean') return Boolean(value) !== Boolean(current);
  return String(value ?? '') !== String(current ?? '');
}

// What a number field keeps of typed text: digits, the first "." and one leading "-".
export function cleanNumberText(text) {
  let kept = String(text).replace(/[^0-9.-]/g, '');
  const dot = kept.indexOf('.');
  if (dot >= 0) kept = kept.slice(0, dot + 1) + kept.slice(dot + 1).replace(/\./g, '');
  const minus = kept.indexOf('-');
  if (minus > 0) kept = '-' + kept.replace(/-/g, '');
  else if (minus === 0) kept = '-' + kept.slice(1).replace(/-/g, '');
  return kept;
}

// The number a number field's text stands for; an empty field is 0.
export function numberFieldValue(text) {
  return String(text).trim() === '' ? 0 : Number(text);
}

// The bound method and arguments that save `value` of a setting of type `type` in the
// profile (empty: the default one); {error} when the value cannot be sent.
export function saveCall(gene, profile, name, type, value) {
  const suffix = profile ? 'ForVariant' : '';
  const head = profile ? [gene, profile, name] : [gene, name];
  const method = {
    string: 'String',
    text: 'String',
    number: 'Number',
    range: 'Range',
    boolean: 'Boolean',
    list: 'List',
  }[type];
  if (!method) return { error: `Unknown setting type: ${type}` };
  if (!profile && type === 'number' && !Number.isFinite(value)) return { error: 'Invalid number' };
  if (!profile && type === 'range' && !Number.isFinite(value)) return { error: 'Invalid range value' };
  const v = type === 'boolean' ? Boolean(value) : method === 'Number' || method === 'Range' ? Number(value) : String(value);
  return { method: `SaveGeneSetting${method}${suffix}`, args: [...head, v] };
}

// The settings on show: sorted by name without regard to case, and those whose name,
// description or type holds the search text.
export function shownSettings(settings, search) {
  const needle = String(search ?? '').trim().toLowerCase();
  return [...(settings ?? [])]
    .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()))
    .filter(
      (s) =>
        !needle ||
        [s.name, s.description ?? '', s.type].some((t) => t.toLowerCase().includes(needle)),
    );
}

// The gene's settings count line.
export function countLine(n) {
  return `${n} ${n === 1 ? 'setting' : 'settings'} available for this gene`;
}
