import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { mergeActivity } from '../src/kit/conversation/activity.js';
import {
  MAX_ATTACHMENT_BYTES,
  attachmentKind,
  forService,
  readAttachments,
} from '../src/kit/conversation/attachments.js';
import {
  promptArgs,
  promptFields,
  promptOptions,
  withPromptText,
} from '../src/kit/conversation/prompts.js';
import {
  cutOffMessage,
  historyEntries,
  imageOfDataUrl,
  keptMessages,
  markNotAnswered,
  messagesFromHistory,
  userMessage,
} from '../src/kit/conversation/transcript.js';
import { canSend, conversationOnEntry } from '../src/pages/workbench/flowState.js';
import { chosenNames, filterTools, toolSummary } from '../src/pages/workbench/tools.js';

// A file as the page's file picker gives it; `read` stands in for the FileReader.
const file = (name, size, type) => ({ name, size, type });
const read = async (f) => `data:${f.type};base64,${Buffer.from(f.name).toString('base64')}`;

describe('conversation attachments', () => {
  test('the kind follows the MIME type; anything else is a document', () => {
    const cases = [
      ['image/png', 'image'],
      ['IMAGE/JPEG', 'image'],
      ['audio/webm;codecs=opus', 'audio'],
      ['application/pdf', 'document'],
      ['', 'document'],
    ];
    for (const [type, kind] of cases) assert.equal(attachmentKind(type), kind, type);
  });

  test('a file above 20 MiB is refused before it is read, the others are taken', async () => {
    const reads = [];
    const counting = (f) => {
      reads.push(f.name);
      return read(f);
    };
    const { attachments, refused } = await readAttachments(
      [
        file('dot.png', 68, 'image/png'),
        file('big.pdf', MAX_ATTACHMENT_BYTES + 1, 'application/pdf'),
        file('edge.wav', MAX_ATTACHMENT_BYTES, 'audio/wav'),
      ],
      counting,
    );
    assert.deepEqual(reads, ['dot.png', 'edge.wav']);
    assert.deepEqual(refused, ['attachment too large: big.pdf is larger than 20 MiB']);
    assert.deepEqual(
      attachments.map(forService),
      [
        { type: 'image', data: Buffer.from('dot.png').toString('base64'), mimeType: 'image/png', filename: 'dot.png' },
        { type: 'audio', data: Buffer.from('edge.wav').toString('base64'), mimeType: 'audio/wav', filename: 'edge.wav' },
      ],
    );
  });

  test('a file that cannot be read is named, the others still come', async () => {
    const failing = async (f) => {
      if (f.name === 'gone.txt') throw new Error('NotFoundError');
      return read(f);
    };
    const { attachments, refused } = await readAttachments(
      [file('gone.txt', 3, 'text/plain'), file('a.txt', 1, 'text/plain')],
      failing,
    );
    assert.deepEqual(refused, ['cannot read gone.txt: NotFoundError']);
    assert.deepEqual(attachments.map((a) => a.filename), ['a.txt']);
  });
});

describe('conversation transcript', () => {
  test('the service gets roles and texts, without the bytes of generated images', () => {
    const messages = [
      { role: 'user', text: ' draw a dot ', attachments: [{ type: 'image', filename: 'x.png' }] },
      { role: 'flow', text: 'Here:\n![Generated image](data:image/png;base64,iVBOR==)\n*Revised prompt: a dot*' },
      { role: 'flow', text: '![Generated image](data:image/png;base64,AAAA)' },
      { role: 'system', text: 'dropped' },
    ];
    assert.deepEqual(historyEntries(messages), [
      { role: 'user', text: 'draw a dot' },
      { role: 'flow', text: 'Here:\n\n*Revised prompt: a dot*' },
    ]);
  });

  test('history read back from the service and from the page store', () => {
    assert.deepEqual(
      messagesFromHistory([
        { role: 'user', text: 'hi' },
        { role: 'assistant', text: 'hello' },
        { role: 'tool', text: 'x' },
      ]),
      [
        { role: 'user', text: 'hi', attachments: [] },
        { role: 'flow', text: 'hello' },
      ],
    );
    assert.deepEqual(keptMessages([{ role: 'flow', text: 'a' }, { role: 'user' }, null, 'x']), [
      { role: 'flow', text: 'a' },
    ]);
    assert.deepEqual(keptMessages({ not: 'a list' }), []);
  });

  test('a message not answered and an answer cut off stay in view, survive a reload and are never handed back', () => {
    const before = { role: 'flow', text: 'earlier answer' };
    const failed = userMessage('lost question');
    const messages = [
      ...markNotAnswered([before, failed, userMessage('lost question')], failed),
      cutOffMessage('The first words'),
    ];
    assert.deepEqual(messages.map((m) => m.notAnswered === true), [false, true, false, false]);
    assert.deepEqual(messages.map((m) => m.cut === true), [false, false, false, true]);
    const kept = keptMessages(JSON.parse(JSON.stringify(messages)));
    assert.deepEqual(kept, messages);
    // Its twin that was answered goes back; the marked one and the cut-off words do not.
    assert.deepEqual(historyEntries(kept), [
      { role: 'flow', text: 'earlier answer' },
      { role: 'user', text: 'lost question' },
    ]);
  });

  test('only base64 data addresses are images to save', () => {
    const cases = [
      ['data:image/png;base64,iVBOR', { mimeType: 'image/png', base64: 'iVBOR' }],
      ['data:image/webp;name=x;base64,UklG', { mimeType: 'image/webp', base64: 'UklG' }],
      ['data:;base64,AAAA', { mimeType: 'image/png', base64: 'AAAA' }],
      ['data:image/svg+xml,<svg/>', null],
      ['/assets/logo.png', null],
    ];
    for (const [src, want] of cases) assert.deepEqual(imageOfDataUrl(src), want, src);
  });
});

describe('prompt picker', () => {
  test('prompts sorted by name, marked with their gene', () => {
    assert.deepEqual(
      promptOptions([{ name: 'b', gene_name: 'tpl' }, { name: 'a' }, { gene_name: 'nameless' }]),
      [
        { value: 'a', label: 'a' },
        { value: 'b', label: 'b (tpl)' },
      ],
    );
  });

  test('fields start from defaults, a required choice from its first option', () => {
    const fields = promptFields([
      { name: 'param 1', required: true, string_enum: ['option1', 'option2'], has_default: true, string_default: 'option2' },
      { name: 'param 3', required: true, string_enum: ['optionA', 'optionB'] },
      { name: 'note', description: 'free text' },
    ]);
    assert.deepEqual(
      fields.map((f) => [f.name, f.value, f.required, f.choices.length]),
      [
        ['param 1', 'option2', true, 2],
        ['param 3', 'optionA', true, 2],
        ['note', '', false, 0],
      ],
    );
    assert.deepEqual(promptArgs({ 'param 1': 'option2', note: '  ' }), { 'param 1': 'option2' });
  });

  test('the prompt text fills an empty message and follows a written one', () => {
    assert.equal(withPromptText('', 'Say hi'), 'Say hi');
    assert.equal(withPromptText('  \n', 'Say hi'), 'Say hi');
    assert.equal(withPromptText('Context:  \n', 'Say hi'), 'Context:\n\nSay hi');
  });
});

describe('workbench tools and activity', () => {
  const rows = [
    { name: 'Orlune_hash', label: 'hash', provider: 'Orlune', gene_name: 'tpl', description: 'Digests' },
    { name: 'Orlune_Journal', label: 'Journal', provider: 'Orlune', description: 'Markdown journals' },
  ];

  test('search over label, gene and description; the choice in inventory order', () => {
    assert.deepEqual(filterTools(rows, 'TPL').map((r) => r.name), ['Orlune_hash']);
    assert.deepEqual(filterTools(rows, 'markdown').map((r) => r.name), ['Orlune_Journal']);
    assert.equal(filterTools(rows, ' ').length, 2);
    assert.deepEqual(chosenNames(rows, new Set(['Orlune_Journal', 'gone', 'Orlune_hash'])), [
      'Orlune_hash',
      'Orlune_Journal',
    ]);
    assert.equal(toolSummary(0, 0), 'No tools');
    assert.equal(toolSummary(2, 2), 'All 2 tools');
    assert.equal(toolSummary(1, 2), '1 of 2 tools');
  });

  test('live lines that the history already holds are kept once', () => {
    const a = { html: '<b>a</b>', timestamp: '1' };
    const b = { html: '<b>b</b>', timestamp: '2' };
    const c = { html: '<b>c</b>', timestamp: '3' };
    assert.deepEqual(
      mergeActivity([a, b], [b, c, { timestamp: '4' }]).map((l) => l.html),
      ['<b>a</b>', '<b>b</b>', '<b>c</b>'],
    );
  });
});

describe('workbench flow state', () => {
  // As the service describes its flow.
  const built = {
    studio: false,
    providerModelPairs: ['Local / tiny'],
    tools: { everyTool: false, count: 1, names: ['Orlune_search'] },
  };
  const studio = { studio: true, handOver: 2, providerModelPairs: [], tools: { everyTool: true, count: 43, names: [] } };
  const held = { provider: 'Local', model: 'tiny' };

  test('Send goes out only to a flow that is built for what the pickers show', () => {
    const cases = [
      ['the pickers show the pair the flow was built for', { flow: built, selection: held, picked: 'Local' }, true],
      ['another provider picked, no model yet', { flow: built, selection: held, picked: 'Dead' }, false],
      ['no model chosen', { flow: built, selection: { provider: 'Local', model: '' }, picked: 'Local' }, false],
      ['the build gave no client', { flow: { studio: false, providerModelPairs: [] }, selection: held, picked: 'Local' }, false],
      ['no flow at all', { flow: null, selection: held, picked: 'Local' }, false],
      ['a Studio flow, whatever the pickers held', { flow: studio, selection: { provider: '', model: '' }, picked: '' }, true],
    ];
    for (const [name, state, want] of cases) assert.equal(canSend(state), want, name);
  });

  test('a Studio hand-over has a conversation of its own; the earlier one comes back after it', () => {
    const earlier = [{ role: 'user', text: 'before' }];
    const debugging = [{ role: 'user', text: 'in the Studio flow' }];
    const cases = [
      ['a new hand-over puts the conversation aside',
        { flow: studio, kept: earlier, aside: null, seen: null },
        { messages: [], aside: earlier, seen: 2 }],
      ['a reload during it keeps its conversation',
        { flow: studio, kept: debugging, aside: earlier, seen: 2 },
        { messages: debugging, aside: earlier, seen: 2 }],
      ['the next hand-over starts again and keeps the first conversation aside',
        { flow: { ...studio, handOver: 3 }, kept: debugging, aside: earlier, seen: 2 },
        { messages: [], aside: earlier, seen: 3 }],
      ['back to the pickers brings the earlier conversation back',
        { flow: built, kept: debugging, aside: earlier, seen: 3 },
        { messages: earlier, aside: null, seen: null }],
      ['without a Studio flow the kept conversation stays',
        { flow: null, kept: earlier, aside: null, seen: null },
        { messages: earlier, aside: null, seen: null }],
    ];
    for (const [name, state, want] of cases) assert.deepEqual(conversationOnEntry(state), want, name);
  });
});
