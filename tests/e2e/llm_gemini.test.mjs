// The fixture streams of the Gemini adapter, served by fakellm, read by the official
// `@google/genai` client: the same text and function call as the C++ client reads, and the
// same place for the key (its header, never the address).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { GoogleGenAI } from '@google/genai';

import { serveFakellm } from './fakellm_serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const fixtures = path.join(root, 'tests/fixtures/gemini');
const key = 'AIza-e2e-key';

test('the fixture streams read the same in the official client', async () => {
  const cases = [
    { name: 'stream_tool_cycle.json', text: 'Let me add that.', calls: [{ name: 'add', args: { a: 2, b: 3 } }], usage: 16 },
    { name: 'tool_cycle.json', text: 'Let me add that.', calls: [{ name: 'add', args: { a: 2, b: 3 } }], usage: 38 },
    {
      name: 'stream_two_calls.json',
      text: '',
      calls: [{ name: 'add', args: { a: 1, b: 2 } }, { name: 'echo', args: { text: 'hi' } }],
      usage: 40,
    },
  ];
  for (const c of cases) {
    const { port, recorded } = await serveFakellm(path.join(fixtures, c.name));
    const ai = new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: `http://127.0.0.1:${port}` } });
    const stream = await ai.models.generateContentStream({ model: 'gemini-test', contents: 'What is 2 plus 3?' });
    let text = '';
    const calls = [];
    let usage = 0;
    for await (const chunk of stream) {
      const parts = chunk.candidates?.[0]?.content?.parts ?? [];
      for (const p of parts) {
        if (p.text) text += p.text;
        if (p.functionCall) calls.push({ name: p.functionCall.name, args: p.functionCall.args });
      }
      if (chunk.usageMetadata?.totalTokenCount) usage = chunk.usageMetadata.totalTokenCount;
    }
    assert.equal(text, c.text, c.name);
    assert.deepEqual(calls, c.calls, c.name);
    assert.equal(usage, c.usage, c.name);
    const [request] = await recorded(1);
    assert.equal(request.path, '/v1beta/models/gemini-test:streamGenerateContent', c.name);
    assert.ok(!`${request.path}?${request.query}`.includes(key), 'no key in the address');
    const header = request.headers.find(([name]) => name.toLowerCase() === 'x-goog-api-key');
    assert.equal(header?.[1], key, 'the key travels in its header');
  }
});

// The native image fixture as the official client reads it: the same PNG as the adapter saves,
// asked for with the image configuration the adapter sends for 1792x1024.
test('the image fixture reads the same in the official client', async () => {
  const { port, recorded } = await serveFakellm(path.join(fixtures, 'image_generation.json'));
  const ai = new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: `http://127.0.0.1:${port}` } });
  const answer = await ai.models.generateContent({
    model: 'nano-banana',
    contents: 'a quad',
    config: { responseModalities: ['TEXT', 'IMAGE'], imageConfig: { aspectRatio: '16:9', imageSize: '2K' } },
  });
  const images = answer.candidates[0].content.parts.filter((p) => p.inlineData);
  assert.equal(images.length, 1);
  assert.equal(images[0].inlineData.mimeType, 'image/png');
  const png = readFileSync(path.join(root, 'src/platform/image/testdata/quad.png'));
  assert.deepEqual(Buffer.from(images[0].inlineData.data, 'base64'), png);
  const [request] = await recorded(1);
  assert.equal(request.path, '/v1beta/models/nano-banana:generateContent');
  assert.deepEqual(JSON.parse(request.body).generationConfig, {
    responseModalities: ['TEXT', 'IMAGE'],
    imageConfig: { aspectRatio: '16:9', imageSize: '2K' },
  });
});

// The rows of the adapter's wire table (see src/providers/testing/wire_cases.h), as the official
// client reads them: a cut stream ends without a finishReason, an error object in the stream and
// a refusal throw with their status, and a whole answer has the same text, reason and calls.
test('the wire table reads the same in the official client', async () => {
  const table = JSON.parse(readFileSync(path.join(fixtures, 'wire_cases.json'), 'utf8'));
  for (const c of table.cases) {
    const { port } = await serveFakellm({ routes: { [table.route]: [c.reply] } });
    const ai = new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: `http://127.0.0.1:${port}` } });
    const read = (async () => {
      let text = '';
      let finish;
      const calls = [];
      const stream = await ai.models.generateContentStream({ model: 'gemini-test', contents: 'hi' });
      for await (const chunk of stream) {
        const candidate = chunk.candidates?.[0];
        for (const p of candidate?.content?.parts ?? []) {
          if (p.text !== undefined) text += p.text;
          if (p.functionCall) calls.push({ name: p.functionCall.name, arguments: p.functionCall.args });
        }
        if (candidate?.finishReason) finish = candidate.finishReason;
      }
      return { text, finish, calls };
    })();
    const { error } = c.want;
    if (error?.kind === 'cut_short') {
      assert.equal((await read).finish, undefined, c.name);
    } else if (error) {
      await assert.rejects(read, (e) => e.status === error.status, c.name);
    } else {
      const got = await read;
      assert.equal(got.text, c.want.text, c.name);
      assert.equal(got.finish, c.want.official_finish, c.name);
      assert.deepEqual(got.calls, c.want.calls ?? [], c.name);
    }
  }
});
