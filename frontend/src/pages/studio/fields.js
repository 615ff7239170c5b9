// How the inspector edits a template field whose input type says only "input": numbers
// for counts and sizes, a switch for true/false, text otherwise.

const NUMERIC = new Set(['max_history', 'max_size', 'undo_level', 'chunk_size', 'chunk_overlap',
  'timeout', 'retries', 'retrywait']);

export function controlOf(field) {
  const type = String(field.input_type || '').toLowerCase();
  if (type !== 'input') return type || 'input';
  const hint = String(field.placeholder || '').trim().toLowerCase();
  if (hint === 'true/false') return 'flag';
  if (NUMERIC.has(field.name) || /^\d+$/.test(hint)) return 'number';
  return 'text';
}

// The value a number field keeps: a number when the text is one, the text otherwise
// (kept as typed, so that nothing the person wrote is lost).
export function numberValue(text) {
  const t = String(text).trim();
  if (t === '') return '';
  const n = Number(t);
  return Number.isFinite(n) ? n : t;
}

export function flagValue(value) {
  if (typeof value === 'boolean') return value;
  return ['1', 'on', 'yes', 'true'].includes(String(value ?? '').trim().toLowerCase());
}

// A JSON list field (labels, extraction classes) as text, and back.
export function jsonText(value) {
  if (value === undefined || value === null || value === '') return '';
  return JSON.stringify(value, null, 2);
}

export function parseJsonList(text) {
  const t = String(text).trim();
  if (!t) return { value: [] };
  try {
    const v = JSON.parse(t);
    if (!Array.isArray(v)) return { error: 'Write a JSON list, [ ... ].' };
    return { value: v };
  } catch (e) {
    return { error: `Not JSON: ${e.message}` };
  }
}
