// The order of a journal's entries: each "### Entry added: … (time)" section sorted by its
// time, the lines before the first entry kept on top, the journal's own opening lines
// dropped. Shared by the Journal page and the journal monitor.

const OPENED = /^#{1,3} Journal\s+opened\s+on:/;
const ENTRY_WORDS = '### Entry added: ';
const TITLE = /^#{1,3} Journal(:|\s*(opened\s*)?on:)/;

// The time text of an entry heading "### Entry added: <label> (<time>)": what lies between
// the first "(" after a non-empty label and the ")" that follows it; null when the line is
// no entry heading. Found by two searches, not a pattern: any MCP client writes these lines,
// and a pattern that backtracks over a line of a few hundred thousand "(" holds the page
// (and every window of the app) for tens of seconds.
export function entryHeadingTime(line) {
  if (!line.startsWith(ENTRY_WORDS)) return null;
  const open = line.indexOf('(', ENTRY_WORDS.length + 1);
  if (open < 0) return null;
  const close = line.indexOf(')', open + 1);
  return close < 0 ? null : line.slice(open + 1, close);
}

function entryTime(text) {
  const t = Date.parse(text);
  return Number.isNaN(t) ? 0 : t;
}

// `text` with its entries newest first, or oldest first when `newestFirst` is false.
// Entries of equal time keep their order in the file.
export function orderJournalText(text, newestFirst = true) {
  const preamble = [];
  const entries = [];
  let current = null;
  for (const line of String(text ?? '').split('\n')) {
    const trimmed = line.trim();
    if (OPENED.test(trimmed)) {
      current = null;
      continue;
    }
    const time = entryHeadingTime(line);
    if (time !== null) {
      current = { time: entryTime(time), lines: [line] };
      entries.push(current);
      continue;
    }
    if (TITLE.test(trimmed)) {
      current = null;
      preamble.push(line);
      continue;
    }
    (current ? current.lines : preamble).push(line);
  }
  const sign = newestFirst ? -1 : 1;
  entries.sort((a, b) => sign * (a.time - b.time));
  const head = preamble.join('\n');
  if (entries.length === 0) return head;
  return `${head}\n${entries.flatMap((e) => e.lines).join('\n')}`;
}
