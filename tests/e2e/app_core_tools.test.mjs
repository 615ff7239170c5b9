// The built-in core tools of the built orlune binary, called on "Default" with the
// official MCP SDK client.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { connectHttp, startApp, tempHome } from './app_helpers.mjs';

let app;
let client;
let journals;

before(async () => {
  const home = tempHome();
  const reference = path.join(home, 'Documents', 'Orlune', 'Data', 'Reference', 'Resources');
  mkdirSync(path.join(reference, 'docs'), { recursive: true });
  writeFileSync(path.join(reference, 'docs', 'guide.md'), '# Guide\n\u00e9t\u00e9\n');
  writeFileSync(path.join(home, 'Documents', 'Orlune', 'Data', 'Reference', 'secret.txt'), 'secret');
  journals = path.join(home, 'Documents', 'Orlune', 'Journal');
  mkdirSync(journals, { recursive: true });
  writeFileSync(
    path.join(journals, 'trip.md'),
    '# Trip\n### Entry added: Sunday, 13:50:15, 13 December 2026 (2026-12-13T13:50:15+01:00)\nday one\n',
  );
  app = await startApp({ home });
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

describe('journal tool', () => {
  test('is listed with its operations and hints', async () => {
    const { tools } = await client.listTools();
    const tool = tools.find((t) => t.name === 'Journal');
    assert.ok(tool, tools.map((t) => t.name).join(', '));
    assert.equal(tool.annotations.title, 'Journal Tool');
    assert.deepEqual(tool.inputSchema.properties.journal_operation.enum, [
      'list_journals', 'open_journal', 'read_journal', 'list_entries', 'read_entry', 'add_entry',
    ]);
    assert.deepEqual(tool.inputSchema.required, ['journal_operation']);
    assert.equal(tool.annotations.readOnlyHint, false);
    assert.equal(tool.annotations.destructiveHint, true);
    assert.equal(tool.annotations.openWorldHint, true);
  });

  test('a session adds, lists and reads entries and switches journals', async () => {
    const listed = await call('Journal', { journal_operation: 'list_journals' });
    assert.equal(listed.success, true);
    // The app makes the default journal with its welcome text at start, before any tool call.
    assert.match(
      listed.data,
      /^Active journal: default\nFound 2 journals in the journal directory:\n\nid: 1 - default \(74 bytes, last modified: .+\)\nid: 2 - trip \(\d+ bytes, /,
    );
    const added = await call('Journal', { journal_operation: 'add_entry', journal_data: 'from the SDK\nsecond line' });
    assert.equal(added.data, "Active journal: default\nEntry added to journal 'default'.");
    assert.match(
      readFileSync(path.join(journals, 'default.md'), 'utf8'),
      /^# Default Journal\n\nCreated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n\nWelcome to your journal!\n### Entry added: [A-Z][a-z]+day, \d\d:\d\d:\d\d, \d\d [A-Z][a-z]+ \d{4} \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\)\nfrom the SDK\nsecond line\n\n\n\n$/,
    );
    const entries = await call('Journal', { journal_operation: 'list_entries' });
    assert.match(entries.data, /^Active journal: default\nSections:\n\nEntry 1: [A-Z][a-z]+day, \d\d [A-Z][a-z]+ \d{4}, \d\d:\d\d:\d\d [+-]\d{4}\n$/);
    const entry = await call('Journal', { journal_operation: 'read_entry', journal_data: '1' });
    assert.match(entry.data, /^Active journal: default\nEntry #1:\n\n### Entry added: .+\nfrom the SDK\nsecond line\n\n\n\n$/);

    const opened = await call('Journal', { journal_operation: 'open_journal', journal_data: 'trip' });
    assert.equal(opened.data, 'Previous journal: default\nJournal trip opened successfully.');
    assert.ok(existsSync(path.join(journals, 'trip.md.bak')));
    const trip = await call('Journal', { journal_operation: 'list_entries' });
    assert.equal(trip.data, 'Active journal: trip\nSections:\n\nEntry 1: Sunday, 13 December 2026, 13:50:15 +0100\n');
    const whole = await call('Journal', { journal_operation: 'read_journal' });
    assert.match(whole.data, /^Active journal: trip\n content:\n\n# Trip\n### Entry added: .+\nday one\n## Journal opened on: /);
  });

  test('refusals come back as failures with their texts', async () => {
    const cases = [
      [{ journal_operation: 'add_entry' }, 'entry operation requires a journal entry'],
      [{ journal_operation: 'open_journal' }, 'open operation requires a journal name'],
      [{ journal_operation: 'read_entry', journal_data: '9' }, /^entry number 9 is out of range, there are \d+ entries in the current journal$/],
      [{ journal_operation: 'erase' }, 'string tool parameter is required and must be a string'],
    ];
    for (const [args, expected] of cases) {
      const answer = await call('Journal', args);
      assert.equal(answer.success, false, JSON.stringify(args));
      if (typeof expected === 'string') assert.equal(answer.result, expected);
      else assert.match(answer.result, expected);
    }
    const escape = await call('Journal', { journal_operation: 'open_journal', journal_data: '../outside' });
    assert.equal(escape.success, false);
    assert.ok(!existsSync(path.join(journals, '..', 'outside.md')));
  });

  test('two sessions appending to one journal at once lose nothing', async () => {
    const clients = [await connectHttp(app.url), await connectHttp(app.url)];
    try {
      const perClient = 15;
      await Promise.all(
        clients.map(async (c, k) => {
          for (let i = 0; i < perClient; i++) {
            const r = await c.callTool({
              name: 'Journal',
              arguments: { journal_operation: 'add_entry', journal_data: `session${k}-${i}` },
            });
            assert.equal(JSON.parse(r.content[0].text).success, true);
          }
        }),
      );
      const file = readFileSync(path.join(journals, 'default.md'), 'utf8');
      for (let k = 0; k < clients.length; k++) {
        for (let i = 0; i < perClient; i++) {
          assert.equal(file.split(`\nsession${k}-${i}\n`).length, 2, `session${k}-${i}`);
        }
      }
    } finally {
      await Promise.all(clients.map((c) => c.close()));
    }
  });

  test('sessions of one journal see each other\'s entries and let go of it as they end', async () => {
    writeFileSync(path.join(journals, 'camp.md'), '# Camp\n');
    const clients = [await connectHttp(app.url), await connectHttp(app.url)];
    const journal = (c, operation, data) =>
      c.callTool({ name: 'Journal', arguments: { journal_operation: operation, journal_data: data } })
        .then((r) => JSON.parse(r.content[0].text));
    for (const c of clients) assert.equal((await journal(c, 'open_journal', 'camp')).success, true);
    assert.ok(existsSync(path.join(journals, 'camp.md.bak')));
    assert.equal((await journal(clients[1], 'add_entry', 'tent up')).success, true);
    const seen = await journal(clients[0], 'read_journal');
    assert.match(seen.data, /\ntent up\n/);
    // Ended, not idle for an hour: the copy kept while a session holds the journal goes at once.
    for (const c of clients) {
      await c.transport.terminateSession();
      await c.close();
    }
    assert.ok(!existsSync(path.join(journals, 'camp.md.bak')));
    assert.match(readFileSync(path.join(journals, 'camp.md'), 'utf8'), /^# Camp\n### Entry added: .+\ntent up\n/);
  });
});
