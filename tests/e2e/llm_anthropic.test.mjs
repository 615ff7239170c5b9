// The fixtures of the Messages API adapter, served by fakellm, read by the official
// `@anthropic-ai/sdk` client: the same text, tool call, stop reason and usage as the C++ client
// reads, and its request for the same conversation with our tool and tool_use shape.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import Anthropic from '@anthropic-ai/sdk';

import { serveFakellm } from './fakellm_serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.join(root, 'tests/fixtures/anthropic');
const fixture = (name) => JSON.parse(readFileSync(path.join(fixtures, name), 'utf8'));

async function serve(script) {
  const { port, recorded } = await serveFakellm(script);
  const client = new Anthropic({ apiKey: 'sk-ant-e2e', baseURL: `http://127.0.0.1:${port}`, maxRetries: 0 });
  return { client, recorded };
}

test('the fixture streams read the same in the official client', async () => {
  const cases = [
    {
      name: 'stream_tool_use.json',
      want: {
        text: 'Let me add that.',
        calls: [{ id: 'toolu_01', name: 'add', input: { a: 2, b: 3 } }],
        stop: 'tool_use',
        usage: [25, 42],
      },
    },
    { name: 'stream_text.json', want: { text: 'The sum is 5.', calls: [], stop: 'end_turn', usage: [80, 6] } },
  ];
  for (const c of cases) {
    const { client } = await serve(path.join(fixtures, c.name));
    const message = await client.messages
      .stream({ model: 'claude-test', max_tokens: 8192, messages: [{ role: 'user', content: 'What is 2 plus 3?' }] })
      .finalMessage();
    const text = message.content.filter((b) => b.type === 'text').map((b) => b.text).join('');
    const calls = message.content
      .filter((b) => b.type === 'tool_use')
      .map(({ id, name, input }) => ({ id, name, input }));
    assert.equal(text, c.want.text, c.name);
    assert.deepEqual(calls, c.want.calls, c.name);
    assert.equal(message.stop_reason, c.want.stop, c.name);
    assert.deepEqual([message.usage.input_tokens, message.usage.output_tokens], c.want.usage, c.name);
  }
});

test("the official client's request for the tool cycle's second turn has our body", async () => {
  const golden = fixture('request_stream.json');
  const { client, recorded } = await serve(path.join(fixtures, 'stream_text.json'));
  const { model, max_tokens, system, temperature, top_p, messages, tools } = golden;
  await client.messages
    .stream({ model, max_tokens, system, temperature, top_p, messages, tools })
    .finalMessage();
  const [request] = await recorded(1);
  const sent = JSON.parse(request.body);
  assert.deepEqual(sent, golden, 'the same keys and values');
  // Its headers are its own version's; ours are checked by the adapter's tests.
});

// Two calls in one answer, and their results back in one user message: the official client reads
// both calls from the fixture and sends the adapter's body for the next turn unchanged.
test('parallel calls and their results together read and send as the adapter does', async () => {
  const golden = fixture('request_parallel.json');
  const { client, recorded } = await serve(path.join(fixtures, 'stream_parallel_tool_use.json'));
  const { model, max_tokens, system, messages } = golden;
  const first = await client.messages
    .stream({ model, max_tokens, system, messages: messages.slice(0, 1) })
    .finalMessage();
  assert.deepEqual(
    first.content.map(({ id, name, input }) => ({ type: 'tool_use', id, name, input })),
    messages[1].content,
  );
  await client.messages.stream({ model, max_tokens, system, messages }).finalMessage();
  const [, second] = await recorded(2);
  assert.deepEqual(JSON.parse(second.body), golden);
});

test('refusals reach the official client as the statuses the adapter maps', async () => {
  const { client } = await serve({
    routes: {
      'POST /v1/messages': [
        { status: 429, headers: { 'Retry-After': '7' }, body: { type: 'error', error: { type: 'rate_limit_error', message: 'slow down' } } },
        { status: 413, body: { type: 'error', error: { type: 'request_too_large', message: 'prompt is too long' } } },
      ],
    },
  });
  const ask = () => client.messages.create({ model: 'claude-test', max_tokens: 10, messages: [{ role: 'user', content: 'hi' }] });
  await assert.rejects(ask(), (e) => e instanceof Anthropic.RateLimitError && e.headers.get('retry-after') === '7');
  await assert.rejects(ask(), (e) => e instanceof Anthropic.APIError && e.status === 413 && /prompt is too long/.test(e.message));
});

// The rows of the adapter's wire table (see src/providers/testing/wire_cases.h), as the official
// client reads them event by event: a cut stream ends without message_stop or a stop reason,
// broken JSON and error events throw, a refusal carries its status, and a whole answer has the
// same text, stop reason and request id (from the "request-id" header).
test('the wire table reads the same in the official client', async () => {
  const table = fixture('wire_cases.json');
  for (const c of table.cases) {
    const { client } = await serve({ routes: { [table.route]: [c.reply] } });
    const read = (async () => {
      const { data: stream, request_id } = await client.messages
        .create({ model: 'claude-test', max_tokens: 10, stream: true, messages: [{ role: 'user', content: 'hi' }] })
        .withResponse();
      let text = '';
      let stop = null;
      let ended = false;
      for await (const event of stream) {
        if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') text += event.delta.text;
        if (event.type === 'message_delta') stop = event.delta.stop_reason;
        if (event.type === 'message_stop') ended = true;
      }
      return { text, stop, ended, request_id };
    })();
    const { error } = c.want;
    if (error?.kind === 'cut_short') {
      const got = await read;
      assert.equal(got.ended || got.stop !== null, false, c.name);
    } else if (error) {
      await assert.rejects(read, (e) => {
        if (error.status !== undefined) assert.equal(e.status, error.status, c.name);
        if (error.type !== undefined) assert.equal(e.type ?? e.error?.error?.type, error.type, c.name);
        return true;
      }, c.name);
    } else {
      const got = await read;
      assert.equal(got.text, c.want.text, c.name);
      assert.equal(got.stop, c.want.official_finish, c.name);
      assert.equal(got.request_id, c.want.request_id, c.name);
    }
  }
});
