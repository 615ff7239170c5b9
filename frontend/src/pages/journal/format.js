// The Journal page's texts for sizes and times, and the composer's Markdown insertions.

const UNITS = ['B', 'KB', 'MB', 'GB'];

// "0 B", "512 B", "1.5 KB", "2 MB": two decimals at most, trailing zeros dropped.
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  const i = Math.min(Math.floor(Math.log(n) / Math.log(1024)), UNITS.length - 1);
  const value = Number((n / 1024 ** i).toFixed(2));
  return `${value} ${UNITS[i]}`;
}

// "Just now", "5m ago", "3h ago", "2d ago", then the local date; "Unknown" without a time,
// and an unreadable time as it came.
export function relativeTime(iso, now = Date.now()) {
  if (!iso) return 'Unknown';
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return String(iso);
  const seconds = (now - t) / 1000;
  if (seconds < 60) return 'Just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 7 * 86400) return `${Math.floor(seconds / 86400)}d ago`;
  return new Date(t).toLocaleDateString();
}

// A missing time counts as the earliest.
function timeOf(entry) {
  const t = Date.parse(entry && entry.modified_time);
  return Number.isNaN(t) ? -Infinity : t;
}

// The journal list by modification time, newest or oldest first.
export function sortJournals(entries, newestFirst = true) {
  const sign = newestFirst ? -1 : 1;
  return [...(entries || [])].sort((a, b) => {
    const ta = timeOf(a);
    const tb = timeOf(b);
    if (ta === tb) return 0;
    return sign * (ta < tb ? -1 : 1);
  });
}

// The composer's toolbar: what each button puts around the selection.
export const FORMATS = {
  bold: { before: '**', after: '**', placeholder: 'bold text' },
  italic: { before: '_', after: '_', placeholder: 'italic text' },
  code: { before: '`', after: '`', placeholder: 'code' },
  link: { before: '[', after: '](url)', placeholder: 'link text' },
  list: { before: '- ', after: '', placeholder: 'item' },
  heading: { before: '### ', after: '', placeholder: 'heading' },
};

// The text with the selection [start, end) wrapped (a placeholder word when nothing is
// selected), and the caret after the insertion.
export function wrapSelection(value, start, end, format) {
  const chosen = value.slice(start, end) || format.placeholder;
  const inserted = format.before + chosen + format.after;
  return { value: value.slice(0, start) + inserted + value.slice(end), caret: start + inserted.length };
}
