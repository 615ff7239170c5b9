// The fixtures of the Mistral adapter, served by fakellm, read by the official
// `@mistralai/mistralai` client: the same text, tool calls and usage as the C++ client reads, its
// request for the same conversation with the adapter's golden bodies, and refusals as statuses.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { Mistral } from '@mistralai/mistralai';

import { serveFakellm } from './fakellm_serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.join(root, 'tests/fixtures/mistral');
const fixture = (name) => JSON.parse(readFileSync(path.join(fixtures, name), 'utf8'));

async function serve(script) {
  const { port, recorded } = await serveFakellm(typeof script === 'string' ? path.join(fixtures, script) : script);
  const client = new Mistral({ apiKey: 'sk-e2e', serverURL: `http://127.0.0.1:${port}`, retryConfig: { strategy: 'none' } });
  return { client, recorded };
}

// The text of a message's content: a text, or the texts of its "text" chunks (the service may
// send a list of chunks, thinking among them).
const contentText = (content) =>
  typeof content === 'string' ? content : (content ?? []).filter((c) => c.type === 'text').map((c) => c.text).join('');

// What a caller of the official client gathers from a stream: text, calls joined by index, usage.
async function drain(stream) {
  let text = '';
  let usage = null;
  let finish = null;
  const calls = [];
  for await (const { data } of stream) {
    if (data.usage) usage = data.usage;
    const choice = data.choices[0];
    if (!choice) continue;
    text += contentText(choice.delta?.content);
    if (choice.finishReason) finish = choice.finishReason;
    for (const piece of choice.delta?.toolCalls ?? []) {
      const call = (calls[piece.index ?? 0] ??= { id: '', name: '', arguments: '' });
      if (!call.id && piece.id && piece.id !== 'null') call.id = piece.id;
      call.name ||= piece.function?.name ?? '';
      call.arguments += piece.function?.arguments ?? '';
    }
  }
  return { text, calls, usage, finish };
}

test('the fixture streams read the same in the official client', async () => {
  const cases = [
    { name: 'stream_text.json', want: { text: 'Hello, world', calls: [], finish: 'stop', total: 14 } },
    {
      name: 'stream_tool_fragments.json',
      want: {
        text: '',
        calls: [
          { id: 'call_add', name: 'add', arguments: '{"a":2,"b":3}' },
          { id: 'call_echo', name: 'echo', arguments: '{"text":"hi"}' },
        ],
        finish: 'tool_calls',
        total: 42,
      },
    },
    {
      name: 'tool_cycle.json',
      want: { text: '', calls: [{ id: 'call_add', name: 'add', arguments: '{"a":2,"b":3}' }], finish: 'tool_calls', total: 40 },
    },
  ];
  for (const c of cases) {
    const { client } = await serve(c.name);
    const got = await drain(await client.chat.stream({ model: 'mistral-test', messages: [{ role: 'user', content: 'Hi' }] }));
    assert.equal(got.text, c.want.text, c.name);
    assert.deepEqual(got.calls, c.want.calls, c.name);
    assert.equal(got.finish, c.want.finish, c.name);
    assert.equal(got.usage.totalTokens, c.want.total, c.name);
  }
});

// The golden conversation as a caller of the official client writes it.
const conversation = {
  model: 'mistral-test',
  messages: [
    { role: 'system', content: 'You are terse.' },
    {
      role: 'user',
      content: [
        { type: 'text', text: 'What is in this picture?' },
        { type: 'image_url', imageUrl: { url: 'data:image/png;base64,iVBORw==' } },
      ],
    },
    {
      role: 'assistant',
      content: '',
      toolCalls: [
        { id: 'call_1', type: 'function', function: { name: 'echo', arguments: '{"text":"hi"}' } },
        { id: 'call_2', type: 'function', function: { name: 'add', arguments: '{"a":2,"b":3}' } },
      ],
    },
    { role: 'tool', content: '"hi"', name: 'echo', toolCallId: 'call_1' },
    { role: 'tool', content: '5', name: 'add', toolCallId: 'call_2' },
  ],
  tools: fixture('conversation.json').tools,
  temperature: 0,
  maxTokens: 8192,
};

// The official client also writes the service's defaults ("stream": false, "prefix": false on an
// assistant message, "index": 0 on each call), which the adapter leaves to the service.
function withoutClientDefaults(body) {
  if (body.stream === false) delete body.stream;
  for (const m of body.messages) {
    if (m.prefix === false) delete m.prefix;
    for (const call of m.tool_calls ?? []) if (call.index === 0) delete call.index;
  }
  return body;
}

test("the official client's request for the golden conversation is the golden body", async () => {
  const text = fixture('stream_text.json').routes['POST /v1/chat/completions'][0];
  const { client, recorded } = await serve({
    routes: {
      'POST /v1/chat/completions': [
        text,
        {
          headers: { 'Content-Type': 'application/json' },
          body: {
            id: 'c',
            object: 'chat.completion',
            created: 1,
            model: 'mistral-test',
            choices: [{ index: 0, message: { role: 'assistant', content: 'ok' }, finish_reason: 'stop' }],
            usage: { prompt_tokens: 9, completion_tokens: 2, total_tokens: 11 },
          },
        },
      ],
    },
  });
  await drain(await client.chat.stream(conversation));
  const oneShot = await client.chat.complete(conversation);
  assert.equal(oneShot.choices[0].message.content, 'ok');
  assert.equal(oneShot.usage.totalTokens, 11);

  const [stream, single] = (await recorded(2)).map((r) => withoutClientDefaults(JSON.parse(r.body)));
  assert.deepEqual(stream, fixture('request_stream.json'));
  assert.deepEqual(single, fixture('request_oneshot.json'));
});

test('refusals reach the official client as the statuses the adapter maps, and a cut stream fails', async () => {
  const refusals = [
    { status: 429, headers: { 'Retry-After': '7' }, body: { message: 'Requests rate limit exceeded' } },
    { status: 400, body: { message: 'Prompt contains 40000 tokens, too large for model with 32768 maximum context length' } },
    { status: 401, body: { message: 'Unauthorized' } },
    { status: 404, body: { message: 'Model not found' } },
  ];
  const first = fixture('stream_text.json').routes['POST /v1/chat/completions'][0].events[1];
  const { client } = await serve({
    routes: { 'POST /v1/chat/completions': [...refusals, { events: [first, { drop: true }] }] },
  });
  for (const r of refusals) {
    await assert.rejects(
      client.chat.stream({ model: 'mistral-test', messages: [{ role: 'user', content: 'Hi' }] }),
      (e) => e.statusCode === r.status && e.body.includes(r.body.message),
      String(r.status),
    );
  }
  const cut = await client.chat.stream({ model: 'mistral-test', messages: [{ role: 'user', content: 'Hi' }] });
  await assert.rejects(drain(cut));
});

// The rows of the adapter's wire table (see src/providers/testing/wire_cases.h), as the official
// client reads them: a cut stream ends without its final reason, and content given as a list of
// chunks reads as its text chunks.
test('the wire table reads the same in the official client', async () => {
  const table = fixture('wire_cases.json');
  for (const c of table.cases) {
    const { client } = await serve({ routes: { [table.route]: [c.reply] } });
    const got = await drain(await client.chat.stream({ model: 'mistral-test', messages: [{ role: 'user', content: 'Hi' }] }));
    if (c.want.error?.kind === 'cut_short') {
      assert.equal(got.finish, null, c.name);
    } else {
      assert.equal(got.text, c.want.text, c.name);
      assert.equal(got.finish, c.want.official_finish, c.name);
    }
  }
});
