// Highlighting of the flow expression language for the code editor: keywords, the
// names the filters and Expression blocks see, literals and operators.
import { StreamLanguage } from '@codemirror/language';

const KEYWORDS = new Set(['true', 'false', 'nil', 'null', 'and', 'or', 'not', 'in', 'contains',
  'startsWith', 'endsWith', 'matches']);
const NAMES = new Set(['Message', 'TokenUsage', 'TotalTokenUsage', 'Label', 'messageText',
  'messageSize', 'Extractions']);

function readString(stream, quote) {
  let escaped = false;
  let ch;
  while ((ch = stream.next()) != null) {
    if (ch === quote && !escaped) return;
    escaped = quote !== '`' && !escaped && ch === '\\';
  }
}

export const exprLanguage = StreamLanguage.define({
  name: 'orlune-expr',
  token(stream) {
    if (stream.eatSpace()) return null;
    const ch = stream.next();
    if (ch === '"' || ch === "'" || ch === '`') {
      readString(stream, ch);
      return 'string';
    }
    if (/\d/.test(ch) || (ch === '.' && stream.match(/^\d/, false))) {
      stream.match(/^[\dxXa-fA-F_]*(\.\d+)?([eE][+-]?\d+)?/);
      return 'number';
    }
    if (/[A-Za-z_]/.test(ch)) {
      stream.eatWhile(/\w/);
      const word = stream.current();
      if (KEYWORDS.has(word)) return 'keyword';
      if (NAMES.has(word)) return 'variableName.special';
      if (stream.match(/^\s*\(/, false)) return 'function';
      return 'variableName';
    }
    if (/[=!<>&|?+\-*/%:]/.test(ch)) {
      stream.eatWhile(/[=!<>&|?]/);
      return 'operator';
    }
    return null;
  },
});
