// The fixtures of the OpenAI-compatible adapter, served by fakellm, read by the official `openai`
// npm client: the same text, tool calls and usage as the C++ client reads, and a request for the
// same conversation with the shape of the adapter's golden bodies.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import OpenAI from 'openai';

import { serveFakellm } from './fakellm_serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.join(root, 'tests/fixtures/openai');

const fixture = (name) => JSON.parse(readFileSync(path.join(fixtures, name), 'utf8'));

// Runs fakellm on a script (a fixture name or a script object); resolves with the official client
// on it and the requests it has recorded.
async function serve(script) {
  const { port, recorded } = await serveFakellm(typeof script === 'string' ? path.join(fixtures, script) : script);
  const client = new OpenAI({ apiKey: 'sk-e2e', baseURL: `http://127.0.0.1:${port}/v1`, maxRetries: 0 });
  return { client, recorded };
}

// What a caller of the official client gathers from a stream: text, calls joined by index, usage.
async function drain(stream) {
  let text = '';
  let usage = null;
  let finish = null;
  const calls = [];
  for await (const chunk of stream) {
    if (chunk.usage) usage = chunk.usage;
    const choice = chunk.choices[0];
    if (!choice) continue;
    text += choice.delta?.content ?? '';
    if (choice.finish_reason) finish = choice.finish_reason;
    for (const piece of choice.delta?.tool_calls ?? []) {
      const call = (calls[piece.index] ??= { id: '', name: '', arguments: '' });
      call.id ||= piece.id ?? '';
      call.name ||= piece.function?.name ?? '';
      call.arguments += piece.function?.arguments ?? '';
    }
  }
  return { text, calls, usage, finish };
}

const streamed = (client) =>
  client.chat.completions.create({
    model: 'gpt-test',
    messages: [{ role: 'user', content: 'Hi' }],
    stream: true,
    stream_options: { include_usage: true },
  });

test('the fixture streams read the same in the official client', async () => {
  const cases = [
    {
      name: 'stream_text.json',
      want: { text: 'Hello, world', calls: [], finish: 'stop', total: 14 },
    },
    {
      name: 'stream_tool_fragments.json',
      want: { text: '', calls: [{ id: 'call_add', name: 'add', arguments: '{"a":2,"b":3}' }], finish: 'tool_calls', total: 29 },
    },
    {
      name: 'stream_two_calls.json',
      want: {
        text: '',
        calls: [
          { id: 'call_echo', name: 'echo', arguments: '{"text":"hi"}' },
          { id: 'call_add', name: 'add', arguments: '{"a":1,"b":2}' },
        ],
        finish: 'tool_calls',
        total: 42,
      },
    },
  ];
  for (const c of cases) {
    const { client } = await serve(c.name);
    const got = await drain(await streamed(client));
    assert.equal(got.text, c.want.text, c.name);
    assert.deepEqual(got.calls, c.want.calls, c.name);
    assert.equal(got.finish, c.want.finish, c.name);
    assert.equal(got.usage.total_tokens, c.want.total, c.name);
  }
});

// The golden conversation as a caller of the official client writes it.
const conversation = {
  model: 'gpt-test',
  messages: [
    { role: 'system', content: 'You are terse.' },
    {
      role: 'user',
      content: [
        { type: 'text', text: 'What is in this picture?' },
        { type: 'image_url', image_url: { url: 'data:image/png;base64,iVBORw==', detail: 'auto' } },
      ],
    },
    {
      role: 'assistant',
      content: '',
      tool_calls: [
        {
          id: 'call_1',
          type: 'function',
          function: { name: 'echo', arguments: '{"text":"hi"}' },
          extra_content: { google: { thought_signature: 'sig1' } },
        },
        { id: 'call_2', type: 'function', function: { name: 'add', arguments: '{"a":2,"b":3}' } },
      ],
    },
    { role: 'tool', content: '"hi"', name: 'echo', tool_call_id: 'call_1' },
    { role: 'tool', content: '5', name: 'add', tool_call_id: 'call_2' },
  ],
  temperature: 0,
  max_completion_tokens: 8192,
  tools: [
    {
      type: 'function',
      function: {
        name: 'echo',
        description: 'Echoes a text',
        parameters: { type: 'object', properties: { text: { type: 'string' } }, required: ['text'] },
      },
    },
    {
      type: 'function',
      function: {
        name: 'add',
        description: 'Adds two numbers',
        parameters: { type: 'object', properties: { a: { type: 'number' }, b: { type: 'number' } }, required: ['a', 'b'] },
      },
    },
  ],
};

// The same keys, and the same kind of value under each, all the way down.
function shape(value) {
  if (Array.isArray(value)) return value.map(shape);
  if (value !== null && typeof value === 'object')
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, shape(value[k])]));
  return typeof value;
}

test("the official client's request for the golden conversation has the golden body's shape", async () => {
  const text = fixture('stream_text.json').routes['POST /v1/chat/completions'][0];
  const { client, recorded } = await serve({
    routes: {
      'POST /v1/chat/completions': [
        text,
        { headers: { 'Content-Type': 'application/json' }, body: { id: 'c', object: 'chat.completion', created: 1, model: 'gpt-test', choices: [{ index: 0, message: { role: 'assistant', content: 'ok' }, finish_reason: 'stop' }] } },
      ],
    },
  });
  await drain(await client.chat.completions.create({ ...conversation, stream: true, stream_options: { include_usage: true } }));
  const oneShot = await client.chat.completions.create(conversation);
  assert.equal(oneShot.choices[0].message.content, 'ok');

  const [stream, single] = (await recorded(2)).map((r) => JSON.parse(r.body));
  assert.deepEqual(shape(stream), shape(fixture('request_stream.json')));
  assert.deepEqual(shape(single), shape(fixture('request_oneshot.json')));
  assert.deepEqual(stream, fixture('request_stream.json'), 'the same values too');
  assert.deepEqual(single, fixture('request_oneshot.json'));
});

test('refusals reach the official client as the statuses the adapter maps', async () => {
  const { client } = await serve({
    routes: {
      'POST /v1/chat/completions': [
        { status: 429, headers: { 'Retry-After': '7' }, body: { error: { code: 'rate_limit_exceeded', message: 'slow down' } } },
        { status: 429, body: { error: { code: 'insufficient_quota', type: 'insufficient_quota', message: 'pay' } } },
      ],
    },
  });
  const first = await streamed(client).catch((e) => e);
  assert.ok(first instanceof OpenAI.RateLimitError);
  assert.equal(first.headers.get('retry-after'), '7');
  const second = await streamed(client).catch((e) => e);
  assert.equal(second.code, 'insufficient_quota');
});

// The image fixture as the official client reads it: the same PNG, revised prompt and creation
// time as the adapter turns into an image; and the request it sends has the body the adapter
// sends for the same parameters.
test('the image fixture reads the same in the official client', async () => {
  const { client, recorded } = await serve('image_generation.json');
  const answer = await client.images.generate({ prompt: 'a quad', model: 'gpt-image-1', n: 1, size: '1792x1024' });
  const png = readFileSync(path.join(root, 'src/platform/image/testdata/quad.png'));
  assert.equal(answer.created, 1700000000);
  assert.equal(answer.data.length, 1);
  assert.deepEqual(Buffer.from(answer.data[0].b64_json, 'base64'), png);
  assert.equal(answer.data[0].revised_prompt, 'a quad of four colours');
  const [request] = await recorded(1);
  assert.equal(request.path, '/v1/images/generations');
  assert.deepEqual(JSON.parse(request.body), { prompt: 'a quad', model: 'gpt-image-1', n: 1, size: '1792x1024' });
});

// The rows of the adapter's wire table (see src/providers/testing/wire_cases.h), as the official
// client reads them: a cut stream ends without its final reason, an error inside the stream
// throws with the service's code, and a whole answer has the same text and reason.
test('the wire table reads the same in the official client', async () => {
  const table = fixture('wire_cases.json');
  for (const c of table.cases) {
    const { client } = await serve({ routes: { [table.route]: [c.reply] } });
    const read = streamed(client).then(drain);
    const { error } = c.want;
    if (error?.kind === 'cut_short') {
      assert.equal((await read).finish, null, c.name);
    } else if (error) {
      await assert.rejects(read, (e) => {
        assert.ok(e instanceof OpenAI.APIError, c.name);
        if (error.code !== undefined) assert.equal(e.code, error.code, c.name);
        if (error.message) assert.match(e.message, new RegExp(error.message.replace(/[.?*+()]/g, '\\$&')), c.name);
        return true;
      });
    } else {
      const got = await read;
      assert.equal(got.text, c.want.text, c.name);
      assert.equal(got.finish, c.want.official_finish, c.name);
    }
  }
});
