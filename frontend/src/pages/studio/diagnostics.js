// The lint's findings (line and column from 1, in bytes of UTF-8) as editor ranges.

// The offset in `text` of byte column `column` on line `line`, kept inside the line.
export function offsetOf(text, line, column) {
  const lines = String(text).split('\n');
  const l = Math.min(Math.max(1, Number(line) || 1), lines.length);
  let start = 0;
  for (let i = 0; i < l - 1; i++) start += lines[i].length + 1;
  const body = lines[l - 1];
  let bytes = 0;
  let i = 0;
  const want = Math.max(1, Number(column) || 1) - 1;
  const encoder = new TextEncoder();
  while (i < body.length && bytes < want) {
    const cp = body.codePointAt(i);
    const ch = String.fromCodePoint(cp);
    bytes += encoder.encode(ch).length;
    i += ch.length;
  }
  return { from: start + i, lineEnd: start + body.length };
}

// CodeMirror diagnostics of the service's findings on `text`: from the position to the
// end of its token, or a point at the end of the line.
export function toEditorDiagnostics(text, findings) {
  return (findings || []).map((f) => {
    const { from, lineEnd } = offsetOf(text, f.line, f.column);
    const rest = String(text).slice(from, lineEnd);
    const token = rest.match(/^(\w+|\S)/);
    return {
      from,
      to: token ? from + token[0].length : from,
      severity: f.severity === 'warning' ? 'warning' : 'error',
      message: String(f.message || ''),
    };
  });
}
