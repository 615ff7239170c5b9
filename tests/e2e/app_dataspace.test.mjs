// The dataspace tool of the built orlune binary, driven through "Default" with the
// official MCP SDK client: help, list_spaces, a listing paged by cursors, find, and a
// link planted in a data space that points out of it.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { connectHttp, startApp, tempHome } from './app_helpers.mjs';

const dataSpaceOf = (home, space) => path.join(home, 'Documents', 'Orlune', 'Data', 'Gene', space);

describe('dataspace tool', () => {
  let app;
  let client;
  let home;

  before(async () => {
    home = tempHome();
    for (let d = 0; d < 5; d++) {
      mkdirSync(path.join(dataSpaceOf(home, 'notes'), `d${d}`), { recursive: true });
      for (let f = 0; f < 50; f++) {
        writeFileSync(path.join(dataSpaceOf(home, 'notes'), `d${d}`, `f${f}.md`), 'x'.repeat(f + 1));
      }
    }
    mkdirSync(dataSpaceOf(home, 'empty'), { recursive: true });
    symlinkSync(dataSpaceOf(home, 'empty'), path.join(dataSpaceOf(home, 'notes'), 'out'));
    symlinkSync('/', path.join(dataSpaceOf(home, 'empty'), 'root'));
    app = await startApp({ home });
    client = await connectHttp(app.url);
  });

  after(async () => {
    await client?.close();
    await app?.stop();
  });

  // The tool's answer: {success, result, data}; a success carries the operation's text
  // in data, a failure its message in result.
  async function call(operation, parameter, data) {
    const args = { operation };
    if (parameter !== undefined) args.parameter = parameter;
    if (data !== undefined) args.data = JSON.stringify(data);
    const result = await client.callTool({ name: 'dataspace_tool', arguments: args });
    return JSON.parse(result.content[0].text);
  }

  test('is offered with its operations, and help answers', async () => {
    const { tools } = await client.listTools();
    const tool = tools.find((t) => t.name === 'dataspace_tool');
    assert.ok(tool, 'dataspace_tool is listed');
    assert.equal(tool.inputSchema.properties.operation.enum.length, 18);
    assert.equal(tool.annotations?.destructiveHint, true);
    const index = await call('help');
    assert.equal(index.success, true);
    assert.match(index.data, /^Available help topics/);
    assert.match(index.data, /\n {2}find\n/);
    const topic = await call('help', 'list');
    assert.match(topic.data, /Tasklist:/);
  });

  test('list_spaces gives every data space with its size', async () => {
    const answer = await call('list_spaces');
    assert.equal(answer.success, true, JSON.stringify(answer));
    const spaces = JSON.parse(answer.data);
    assert.deepEqual(spaces.map((s) => s.name), ['empty', 'notes']);
    assert.equal(spaces[1].size, 5 * ((50 * 51) / 2));
    assert.equal(spaces[0].size, 0);
  });

  test('a recursive list pages through every entry once', async () => {
    const seen = [];
    let cursor;
    for (;;) {
      const data = { path: '.', recursive: true, limit: 40, includeDirs: false };
      if (cursor) data.cursor = cursor;
      const answer = await call('list', 'notes', data);
      assert.equal(answer.success, true, JSON.stringify(answer));
      const page = JSON.parse(answer.data);
      seen.push(...(page.items ?? []).map((i) => i.path));
      assert.equal(page.estimatedTotal, 251);
      if (!page.hasMore) break;
      cursor = page.nextCursor;
    }
    assert.equal(seen.length, 251);
    assert.equal(new Set(seen).size, 251);
    assert.ok(seen.includes('out'), 'the outward link is listed as an entry');
    const other = await call('list', 'notes', { path: 'd1', cursor });
    assert.equal(other.success, false);
    assert.equal(other.result, 'Cursor does not match this request; restart with empty cursor.');
  });

  test('find and disk_usage; links out of a data space are refused', async () => {
    const found = JSON.parse((await call('find', 'notes', { glob: 'f4?.md', type: 'file', countOnly: true })).data);
    assert.equal(found.estimatedTotal, 5 * 10);
    const usage = JSON.parse((await call('disk_usage', 'notes')).data);
    assert.equal(usage.folders.length, 6);
    for (const data of [{ path: 'out' }, { path: 'out/root/etc' }]) {
      for (const op of ['list', 'find']) {
        const answer = await call(op, 'notes', data);
        assert.equal(answer.success, false);
        assert.equal(answer.result, 'data.path escapes dataspace boundary.');
      }
    }
    // A listed file copied into another data space arrives there with its bytes.
    const copied = await call('copy', 'notes', { destination: 'empty', files: ['d0/f0.md'] });
    assert.equal(copied.success, true, JSON.stringify(copied));
    const listed = JSON.parse((await call('list', 'empty', { path: '.', recursive: true, includeDirs: false })).data);
    const arrived = (listed.items ?? []).map((i) => i.path).filter((p) => p.endsWith('f0.md'));
    assert.equal(arrived.length, 1, JSON.stringify(listed));
    const [from, to] = [
      readFileSync(path.join(dataSpaceOf(home, 'notes'), 'd0', 'f0.md')),
      readFileSync(path.join(dataSpaceOf(home, 'empty'), arrived[0])),
    ];
    assert.ok(from.equals(to));
  });
});
