// The built-in core tools of the built orlune binary, called on "Default" with the
// official MCP SDK client.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { connectHttp, freePort, startApp, tempHome } from './app_helpers.mjs';

let app;
let client;

before(async () => {
  const home = tempHome();
  const reference = path.join(home, 'Documents', 'Orlune', 'Data', 'Reference', 'Resources');
  mkdirSync(path.join(reference, 'docs'), { recursive: true });
  writeFileSync(path.join(reference, 'docs', 'guide.md'), '# Guide\n\u00e9t\u00e9\n');
  writeFileSync(path.join(home, 'Documents', 'Orlune', 'Data', 'Reference', 'secret.txt'), 'secret');
  const port = await freePort();
  app = await startApp({ args: ['--run-address', `127.0.0.1:${port}`], port, home });
  client = await connectHttp(app.url);
});

after(async () => {
  await client?.close();
  await app?.stop();
});

// The tool's {"success", "result", "data"} answer.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  return JSON.parse(result.content[0].text);
}

const command = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' }).trim();

describe('system tool', () => {
  test('is listed with its subtools and read-only hints', async () => {
    const { tools } = await client.listTools();
    const tool = tools.find((t) => t.name === 'system');
    assert.ok(tool, tools.map((t) => t.name).join(', '));
    assert.equal(tool.annotations.title, 'System Tool');
    assert.deepEqual(tool.inputSchema.properties.subtool.enum, ['sysinfo', 'time', 'env', 'sleep', 'help']);
    assert.deepEqual(tool.inputSchema.required, ['subtool']);
    assert.equal(tool.annotations.readOnlyHint, true);
    assert.equal(tool.annotations.idempotentHint, true);
  });

  test('sysinfo reports the host as the system commands do', async () => {
    const answer = await call('system', { subtool: 'sysinfo' });
    assert.equal(answer.success, true);
    const lines = answer.data.split('\n');
    assert.equal(lines[0], 'System Information:');
    assert.equal(lines[1], '- Operating System: linux');
    assert.equal(lines[3], `- Hostname: ${command('hostname')}`);
    assert.equal(lines[4], `- Number of CPUs: ${command('nproc')}`);
    assert.match(lines[5], /^- System Load: \[[0-9.]+ [0-9.]+ [0-9.]+\]$/);
    assert.match(lines[7], /^- Free Disk Space \(Orlune Root\): \d+ MB$/);
  });

  test('time, env, sleep and help answer; refusals are failures', async () => {
    const human = await call('system', { subtool: 'time', params: '{"format": "human"}' });
    assert.match(human.data, /^[A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}, \d\d:\d\d:\d\d \S+$/);
    const env = await call('system', { subtool: 'env', params: '{"name": "HOME"}' });
    assert.equal(env.data, `HOME=${app.home}`);
    const slept = await call('system', { subtool: 'sleep', params: '{"seconds": 0}' });
    assert.equal(slept.data, 'Slept for 0 seconds');
    const help = await call('system', { subtool: 'help' });
    assert.ok(help.data.startsWith('Available System Subtools:'));
    const unknown = await call('system', { subtool: 'reboot' });
    assert.equal(unknown.success, false);
    assert.equal(unknown.result, "Unknown subtool: reboot. Use 'help' to list available subtools.");
    const past = await call('system', { subtool: 'sleep', params: '{"until": "2001-01-01 10:00"}' });
    assert.equal(past.success, false);
    assert.match(past.result, /^Target time '2001-01-01T10:00:00Z' is in the past/);
  });
});

describe('resources tool', () => {
  test('lists and reads reference files in chunks, refusing a climb out', async () => {
    const help = await call('resources_tool', { operation: 'help' });
    assert.match(help.data, /^Available help topics/);
    const list = JSON.parse((await call('resources_tool', { operation: 'list' })).data);
    assert.deepEqual(list, [
      { uri: 'resource://reference/docs/guide.md', source: 'reference', name: 'docs/guide.md', mimeType: 'text/markdown' },
    ]);
    const whole = JSON.parse(
      (await call('resources_tool', { operation: 'read', parameter: 'resource://reference/docs/guide.md' })).data,
    );
    assert.equal(whole.content, '# Guide\n\u00e9t\u00e9\n');
    assert.equal(whole.totalSize, 14);
    // The chunk would end inside the first é: it stops before it.
    const chunk = JSON.parse(
      (
        await call('resources_tool', {
          operation: 'read',
          parameter: 'resource://reference/docs/guide.md',
          data: '{"chunk_offset":"2","chunk_size":"7"}',
        })
      ).data,
    );
    assert.deepEqual([chunk.content, chunk.chunkOffset, chunk.chunkSize], ['Guide\n', 2, 6]);
    const escape = await call('resources_tool', {
      operation: 'read',
      parameter: 'resource://reference/../secret.txt',
    });
    assert.equal(escape.success, false);
    assert.equal(escape.result, 'Path escapes the reference directory.');
  });
});
