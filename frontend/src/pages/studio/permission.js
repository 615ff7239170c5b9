// Tool permissions as the page edits them: the canvas form of the service (lists of texts
// and of port numbers, "path_readonly"), and texts of one entry per line.

export const TEXT_LISTS = [
  ['url_allowlist', 'URL allow patterns'],
  ['url_denylist', 'URL deny patterns'],
  ['ip_allowlist', 'IP allow list'],
  ['ip_denylist', 'IP deny list'],
  ['path_allowlist', 'Path allow list'],
  ['path_denylist', 'Path deny list'],
  ['path_readonly', 'Read-only paths'],
];
export const PORT_LISTS = [
  ['port_allowlist', 'Allowed ports'],
  ['port_denylist', 'Denied ports'],
];
export const REGEX_LISTS = ['url_allowlist', 'url_denylist'];

// The canvas form of a permission the flow file wrote ("path_read_only"), without the
// parameter constraints the Studio does not edit.
export function fromFileForm(permission) {
  if (!permission || typeof permission !== 'object') return null;
  const out = {};
  if (typeof permission.approval_policy === 'string' && permission.approval_policy.trim())
    out.approval_policy = permission.approval_policy.trim();
  for (const [key] of TEXT_LISTS) {
    const v = permission[key] ?? (key === 'path_readonly' ? permission.path_read_only : undefined);
    if (Array.isArray(v) && v.length) out[key] = v.map(String);
  }
  for (const [key] of PORT_LISTS) {
    if (Array.isArray(permission[key]) && permission[key].length) out[key] = permission[key].map(Number);
  }
  return Object.keys(out).length ? out : null;
}

// The editor's texts of a permission.
export function draftOf(permission) {
  const p = permission || {};
  const draft = { approval_policy: p.approval_policy || '' };
  for (const [key] of TEXT_LISTS) draft[key] = (p[key] || []).join('\n');
  for (const [key] of PORT_LISTS) draft[key] = (p[key] || []).join(', ');
  return draft;
}

export const lines = (text) => String(text || '').split('\n').map((l) => l.trim());

// The permission of the editor's texts, or an error naming a port that is no number.
export function permissionOf(draft) {
  const out = {};
  if (draft.approval_policy) out.approval_policy = draft.approval_policy;
  for (const [key] of TEXT_LISTS) {
    const list = lines(draft[key]).filter(Boolean);
    if (list.length) out[key] = list;
  }
  for (const [key, label] of PORT_LISTS) {
    const words = String(draft[key] || '').split(/[\s,]+/).filter(Boolean);
    const ports = [];
    for (const w of words) {
      const n = Number(w);
      if (!Number.isInteger(n) || n < 0 || n > 65535) return { error: `${label}: "${w}" is not a port number` };
      ports.push(n);
    }
    if (ports.length) out[key] = ports;
  }
  return { permission: Object.keys(out).length ? out : null };
}
