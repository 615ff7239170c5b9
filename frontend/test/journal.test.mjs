import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { entryHeadingTime, orderJournalText } from '../src/kit/journalOrder.js';
import { linkDetails, renderMarkdown } from '../src/kit/markdown.js';
import {
  FORMATS,
  formatSize,
  relativeTime,
  sortJournals,
  wrapSelection,
} from '../src/pages/journal/format.js';

const entry = (clock, text) => [
  `### Entry added: Thursday, ${clock}, 05 March 2026 (2026-03-05T${clock}+01:00)`,
  text,
  '',
];

describe('journal entry ordering', () => {
  const file = [
    '# Journal: default',
    '## Journal opened on: 2026-03-05 09:00:00 +0100 CET (x)',
    ...entry('10:00:00', 'ten'),
    '### Journal opened on: 2026-03-05 10:30:00',
    ...entry('11:00:00', 'eleven'),
  ].join('\n');

  test('entries sorted by their time, title kept on top, opening lines dropped', () => {
    const cases = [
      [true, ['# Journal: default', ...entry('11:00:00', 'eleven'), ...entry('10:00:00', 'ten')]],
      [false, ['# Journal: default', ...entry('10:00:00', 'ten'), ...entry('11:00:00', 'eleven')]],
    ];
    for (const [newestFirst, lines] of cases) {
      assert.equal(orderJournalText(file, newestFirst), lines.join('\n'), String(newestFirst));
    }
  });

  test('edge cases of the line kinds', () => {
    const cases = [
      ['', ''],
      ['plain\ntext', 'plain\ntext'],
      // Equal and unreadable times keep the file order; unreadable counts as 0 (oldest).
      [
        '### Entry added: a (2026-01-01T00:00:00Z)\nA\n### Entry added: b (2026-01-01T00:00:00Z)\nB\n### Entry added: c (soon)\nC',
        '\n### Entry added: a (2026-01-01T00:00:00Z)\nA\n### Entry added: b (2026-01-01T00:00:00Z)\nB\n### Entry added: c (soon)\nC',
      ],
      // A heading of "Journal:" ends an entry and joins the preamble.
      [
        '### Entry added: a (2026-01-01T00:00:00Z)\nA\n# Journal: late\nafter',
        '# Journal: late\nafter\n### Entry added: a (2026-01-01T00:00:00Z)\nA',
      ],
      // Without a parenthesised text the line is no entry heading.
      ['### Entry added: no time\nX', '### Entry added: no time\nX'],
    ];
    for (const [input, want] of cases) assert.equal(orderJournalText(input), want, input);
  });

  test('the time of an entry heading: the first parentheses after a non-empty label', () => {
    const cases = [
      ['### Entry added: Sunday (2026-01-01T00:00:00Z)', '2026-01-01T00:00:00Z'],
      ['### Entry added: x (a (b) c)', 'a (b'],
      ['### Entry added: x () (t)', ''],
      ['### Entry added: x(t) tail', 't'],
      ['### Entry added: (t)', null],
      ['### Entry added: x (unclosed', null],
      ['### Entry added: x ) (', null],
      ['## Entry added: x (t)', null],
      [' ### Entry added: x (t)', null],
    ];
    for (const [line, want] of cases) assert.equal(entryHeadingTime(line), want, line);
  });

  // A line any MCP client can write; a backtracking pattern took tens of seconds over it.
  test('a heading of 250 000 "(" is ordered and rendered in well under a second', () => {
    const flood = `### Entry added: x${'('.repeat(250000)}`;
    const ten = [...entry('10:00:00', 'ten'), flood, 'after'];
    const text = ['# Journal: default', ...ten, ...entry('11:00:00', 'eleven')].join('\n');
    const began = performance.now();
    const ordered = orderJournalText(text);
    renderMarkdown(ordered);
    const took = performance.now() - began;
    assert.ok(took < 1000, `${took} ms`);
    // The flood is no heading: it stays in the entry above it. (No diff of 250 kB on failure.)
    const want = ['# Journal: default', ...entry('11:00:00', 'eleven'), ...ten].join('\n');
    assert.ok(ordered === want, 'the flood line moves with its entry');
  });
});

describe('journal sizes and times', () => {
  test('sizes in the largest unit, two decimals at most', () => {
    const cases = [
      [0, '0 B'],
      [undefined, '0 B'],
      [512, '512 B'],
      [1024, '1 KB'],
      [1536, '1.5 KB'],
      [1100, '1.07 KB'],
      [5 * 1024 * 1024, '5 MB'],
      [3 * 1024 ** 3, '3 GB'],
      [2 * 1024 ** 4, '2048 GB'],
    ];
    for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
  });

  test('relative times', () => {
    const now = Date.parse('2026-03-05T12:00:00Z');
    const cases = [
      [undefined, 'Unknown'],
      ['', 'Unknown'],
      ['not a date', 'not a date'],
      ['2026-03-05T11:59:30Z', 'Just now'],
      ['2026-03-05T12:00:30Z', 'Just now'],
      ['2026-03-05T11:55:00Z', '5m ago'],
      ['2026-03-05T13:00:00+02:00', '1h ago'],
      ['2026-03-04T11:00:00Z', '1d ago'],
      ['2026-02-27T12:00:01Z', '5d ago'],
      ['2026-02-20T12:00:00Z', new Date(Date.parse('2026-02-20T12:00:00Z')).toLocaleDateString()],
    ];
    for (const [iso, text] of cases) assert.equal(relativeTime(iso, now), text, String(iso));
  });

  test('journal list order, a missing time counting as the earliest', () => {
    const list = [
      { name: 'none' },
      { name: 'old', modified_time: '2026-01-01T00:00:00Z' },
      { name: 'new', modified_time: '2026-03-01T00:00:00+01:00' },
    ];
    assert.deepEqual(sortJournals(list, true).map((e) => e.name), ['new', 'old', 'none']);
    assert.deepEqual(sortJournals(list, false).map((e) => e.name), ['none', 'old', 'new']);
  });
});

describe('composer insertions', () => {
  test('around the selection, or a placeholder, caret after', () => {
    const cases = [
      ['abc', 0, 3, 'bold', '**abc**', 7],
      ['', 0, 0, 'bold', '**bold text**', 13],
      ['say hi', 4, 6, 'italic', 'say _hi_', 8],
      ['x', 1, 1, 'link', 'x[link text](url)', 17],
      ['', 0, 0, 'heading', '### heading', 11],
      ['a b', 2, 3, 'code', 'a `b`', 5],
      ['', 0, 0, 'list', '- item', 6],
    ];
    for (const [value, start, end, kind, want, caret] of cases) {
      assert.deepEqual(wrapSelection(value, start, end, FORMATS[kind]), { value: want, caret }, kind);
    }
  });
});

describe('markdown', () => {
  test('raw HTML stays text, bare addresses link, single breaks kept', () => {
    const html = renderMarkdown('<b>x</b>\nsee https://example.com/a');
    assert.match(html, /&lt;b&gt;x&lt;\/b&gt;<br>/);
    assert.match(html, /<a href="#" data-external-url="https:\/\/example.com\/a" rel="noopener">/);
  });

  test('only web addresses are kept beside a link', () => {
    const cases = [
      ['[a](HTTPS://example.com)', 'HTTPS://example.com'],
      ['[a](http://example.com/x?y=1)', 'http://example.com/x?y=1'],
      ['[a](file:///etc/passwd)', null],
      ['[a](/local/page.html)', null],
      ['[a](mailto:x@example.com)', null],
    ];
    for (const [text, kept] of cases) {
      const html = renderMarkdown(text);
      assert.doesNotMatch(html, /href="(?!#)/, text);
      const m = /data-external-url="([^"]*)"/.exec(html);
      assert.equal(m ? m[1] : null, kept, text);
    }
  });

  test('the overlay details of an address', () => {
    assert.deepEqual(linkDetails('https://bob:pw@example.com:8443/p/q?x=1#frag'), [
      ['Protocol:', 'https:'],
      ['Credentials:', 'bob:***'],
      ['Domain:', 'example.com'],
      ['Port:', '8443'],
      ['Path:', '/p/q'],
      ['Query:', '?x=1'],
      ['Fragment:', '#frag'],
    ]);
    assert.deepEqual(linkDetails('https://example.com/'), [
      ['Protocol:', 'https:'],
      ['Domain:', 'example.com'],
    ]);
    assert.deepEqual(linkDetails('not a url'), []);
  });
});
