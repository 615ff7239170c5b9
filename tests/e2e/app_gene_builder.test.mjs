// The gene builder of the built orlune binary, driven with the official MCP SDK client:
// a project made from the embedded template (npm installs offline from the cache that
// scripts/install-deps filled), file operations, and sessions that hold their projects.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appEnv, connectHttp, startApp, tempHome } from './app_helpers.mjs';

let app;
let first;
let second;
let builderDir;

before(async () => {
  // npm's cache is looked up before HOME moves, so the children of the app find it.
  const cache = execFileSync('npm', ['config', 'get', 'cache'], { encoding: 'utf8' }).trim();
  const home = tempHome();
  const env = { ...appEnv(home), npm_config_cache: cache, npm_config_offline: 'true' };
  app = await startApp({ home, env });
  builderDir = path.join(home, 'Documents', 'Orlune', 'GeneBuilder');
  first = await connectHttp(app.url);
  second = await connectHttp(app.url);
});

after(async () => {
  await first?.close();
  await second?.close();
  await app?.stop();
});

// The tool's answer text.
async function gb(client, operation, parameter = '', data = undefined, meta = undefined) {
  const args = { operation, parameter };
  if (data !== undefined) args.data = data;
  const result = await client.callTool({ name: 'gene_builder_tool', arguments: args, _meta: meta });
  const answer = JSON.parse(result.content[0].text);
  assert.equal(answer.success, true, result.content[0].text);
  return answer.data;
}

describe('gene builder', () => {
  test('is listed with its 29 operations; help shows them and the meta topics', async () => {
    const { tools } = await first.listTools();
    const tool = tools.find((t) => t.name === 'gene_builder_tool');
    assert.ok(tool, tools.map((t) => t.name).join(', '));
    assert.equal(tool.inputSchema.properties.operation.enum.length, 29);
    const index = await gb(first, 'help');
    const [ops, meta] = index.split('\nMeta topics:\n');
    const listed = ops.split('Operations:\n')[1].trim().split('\n').map((l) => l.trim());
    assert.deepEqual(listed, tool.inputSchema.properties.operation.enum);
    assert.deepEqual(meta.trim().split('\n').map((l) => l.trim()).sort(), ['coding-hints', 'toolclass', 'workflow']);
  });

  test('new makes the project from the template with its dependencies installed', async () => {
    const answer = await gb(first, 'new', 'demo', JSON.stringify({ name: 'demo', author: 'Ann', version: '1.0', dataspace: '' }));
    const project = path.join(builderDir, 'demo');
    assert.ok(answer.startsWith('Created new gene project: demo\nAssistant: read the manifest.json'), answer);
    assert.ok(answer.includes(`Project directory: ${project}`), answer);
    const manifest = path.join(project, 'manifest.json');
    assert.equal(
      readFileSync(manifest, 'utf8'),
      '{\n  "name": "demo",\n  "user": "Ann",\n  "version": "1.0",\n  "third_party": {}\n}',
    );
    assert.equal(statSync(manifest).mode & 0o777, 0o600);
    assert.ok(existsSync(path.join(project, 'assemblyscript', 'node_modules', 'assemblyscript', 'package.json')));
    assert.ok(existsSync(path.join(project, 'assemblyscript', 'assembly', 'index.ts')));
    assert.equal(
      await gb(first, 'list', 'projects'),
      'Gene projects found: ["demo"]\n\nNote: To work with a project, use \'open\' operation.',
    );
  });

  test('files are written, read by range, renamed, deleted into the trash and listed', async () => {
    const project = path.join(builderDir, 'demo');
    assert.equal(
      await gb(first, 'write', 'notes/a.txt', 'hello <world>'),
      `File notes/a.txt written successfully. \n\nThe currently opened project is: ${project}`,
    );
    assert.equal(
      await gb(first, 'read', 'notes/a.txt', { start: 6, size: 100 }),
      '{"data":"\\u003cworld\\u003e","file":"notes/a.txt","file_size":13,"returned":7,"size":7,"start":6}',
    );
    assert.equal(await gb(first, 'read', '../x'), 'Call failed. Invalid file path.');
    assert.equal(
      await gb(first, 'rename', 'notes/a.txt', '{"to":"notes/b.txt"}'),
      'File successfully renamed from notes/a.txt to notes/b.txt',
    );
    const deleted = await gb(first, 'delete', 'notes/b.txt');
    assert.match(deleted, new RegExp(`^File notes/b.txt moved to trash as ${project}/_Trash/\\d{14}_b.txt$`));
    const listed = await gb(first, 'list', 'files');
    const files = JSON.parse(listed.slice('Project files found: '.length, listed.indexOf(']') + 1));
    assert.ok(files.includes('manifest.json'));
    assert.ok(files.includes('assemblyscript/assembly/index.ts'));
    assert.ok(!files.some((f) => f.includes('node_modules') || f.includes('_Trash')), listed);
    assert.ok(listed.endsWith(`\n\t\t------------------------\n\t\tProject directory: ${project}\n\t\t------------------------\n\t\t`));
  });

  test('a second session is told the project is held until it claims it', async () => {
    const held = 'Call failed. Project demo is already open by another session.';
    assert.equal(await gb(second, 'open', 'demo'), held);
    // Naming the first session's id in _meta does not make its project the caller's.
    const firstId = first.transport.sessionId;
    assert.ok(firstId);
    assert.ok((await gb(second, 'read', 'manifest.json', undefined, { session_id: firstId })).startsWith('No project is currently opened.'));
    assert.equal(await gb(second, 'open', 'demo', undefined, { session_id: firstId }), held);

    const claimed = await gb(second, 'claim_session', 'demo');
    assert.ok(claimed.startsWith('Opened gene project: demo\n'), claimed);
    assert.ok((await gb(first, 'read', 'manifest.json')).startsWith('No project is currently opened.'));
    assert.ok((await gb(second, 'read', 'manifest.json')).startsWith('{"data":"{\\n  \\"name\\": \\"demo\\"'));
  });

  test('readast answers the syntax tree of a file by node id', async () => {
    const file = 'assemblyscript/assembly/consts.ts';
    await gb(second, 'write', file, { content: 'export const a = 1;' });
    assert.equal(
      await gb(second, 'readast', file),
      `{"file":"${file}","node":{"id":"n000001","kind":"SourceFile","summary":"SourceFile(statements=1)",` +
        '"details":{"statements":1},"childIds":["n000002"],"tags":["root"]},"rootId":"n000001"}',
    );
    const index = JSON.parse(await gb(second, 'readast', 'assemblyscript/assembly/index.ts', { mode: 'full' }));
    assert.equal(index.nodes[index.rootId].summary, 'SourceFile(statements=1)');
    assert.equal(index.nodes.n000002.kind, 'RawStatementWithLiterals');
    assert.equal(await gb(second, 'readast', '../other/x.ts'), 'Call failed. Invalid file path.');
  });
});
