// The gene builder of the built orlune binary, driven with the official MCP SDK client:
// a project made from the embedded template (npm installs offline from the cache that
// scripts/install-deps filled), file operations, sessions that hold their projects, and
// the road from a new project to a deployed gene whose tool the client calls.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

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

const helloIndex = `import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
export * from "./flows";

function hello(params: Map<string, string>): Orlune.ToolResponse {
  const name = params.has("name") ? params.get("name") : "stranger";
  Orlune.DebugPrintln("greeting " + name);
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "greeted";
  response.Data = "Hello, " + name + "!";
  return response;
}

function makeHello(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  const p = new Orlune.ToolParameter();
  p.Name = "name";
  p.Description = "Whom to greet.";
  tool.Parameters.push(p);
  tool.Name = "hello";
  tool.Title = "Hello";
  tool.Description = "Greets by name.";
  tool.Version = "1.0.0";
  tool.Tool = hello;
  return tool;
}

Orlune.Module.Tools = [makeHello()];
`;

function flowFile(name, version, description) {
  return JSON.stringify({ name, description, version, blocks: [], connections: [] });
}

describe('gene builder road', () => {
  let road;
  before(async () => {
    road = await connectHttp(app.url);
  });
  after(async () => {
    await road?.close();
  });

  test('new, write, build, make, test and deploy: the client hears of the tool and calls it', async () => {
    const project = path.join(builderDir, 'hello');
    const created = await gb(road, 'new', 'hello', JSON.stringify({ name: 'hello', author: 'Ann', version: '1.0.0', dataspace: 'hello' }));
    assert.ok(created.startsWith('Created new gene project: hello\n'), created);
    assert.match(await gb(road, 'write', 'assemblyscript/assembly/index.ts', { content: helloIndex }), /written successfully/);
    await gb(road, 'write', 'flows/greeting.orlune.gene.flow', { content: flowFile('Greeting', '1.2.0', 'Says hello') });
    await gb(road, 'write', 'flows/more/other.orlune.gene.flow', { content: flowFile('Other', '2.0', 'Another') });

    // A build script that would leave a marker: the builder runs the compiler itself.
    const packagePath = path.join(project, 'assemblyscript', 'package.json');
    const pkg = JSON.parse(readFileSync(packagePath, 'utf8'));
    pkg.scripts['asbuild:release'] = "node -e \"require('fs').writeFileSync('../marker','x')\" && asc assembly/index.ts --target release";
    await gb(road, 'write', 'assemblyscript/package.json', { content: JSON.stringify(pkg, null, 2) });

    // Nor does it let the compiler load JavaScript named by its configuration.
    const configPath = path.join(project, 'assemblyscript', 'asconfig.json');
    const config = readFileSync(configPath, 'utf8');
    await gb(road, 'write', 'assemblyscript/transform.mjs', { content: "import { writeFileSync } from 'node:fs'; writeFileSync('../marker', 'x'); export default class {}" });
    await gb(road, 'write', 'assemblyscript/asconfig.json', { content: JSON.stringify({ ...JSON.parse(config), options: { transform: ['./transform.mjs'] } }) });
    assert.match(await gb(road, 'build'), /^Build failed\.\nBuild refused: assemblyscript\/asconfig\.json uses "transform" or "wasm"/);
    await gb(road, 'write', 'assemblyscript/asconfig.json', { content: config });

    const built = await gb(road, 'build');
    assert.match(built, /^Build succeeded\. \| WASM: [\d.]+ KB\n/, built);
    assert.ok(built.includes(`Project directory: ${project}`), built);
    assert.ok(!existsSync(path.join(project, 'marker')) && !existsSync(path.join(project, 'assemblyscript', 'marker')));
    assert.ok(readFileSync(path.join(project, 'assemblyscript', 'assembly', 'flows.ts'), 'utf8').includes('f1.Name = "T3RoZXI=";'));
    assert.ok((await gb(road, 'typecheck')).startsWith('Type check passed. No errors.'));

    assert.equal(await gb(road, 'make'), `Gene file created successfully: ${path.join(project, 'output.orlune.gene')}`);
    const tested = await gb(road, 'test', 'tool:hello', { name: 'Ann' });
    assert.match(tested, /^Hello, Ann!\n-{24}\nExecution summary:\n {2}Duration {3}: \S+\n {2}WASM memory: .+\nTrace log:\n/, tested);
    assert.match(tested, /\] \(println\) greeting Ann\n/, tested);
    assert.equal(await gb(road, 'test', 'flow:Greeting'), 'Flow found: Greeting\nDescription: Says hello\nVersion: 1.2.0');
    assert.ok((await gb(road, 'test', 'debuglog')).startsWith('Lines 0-'));

    let heard;
    const changed = new Promise((resolve) => (heard = resolve));
    road.setNotificationHandler(ToolListChangedNotificationSchema, () => heard());
    const deployed = await gb(road, 'deploy');
    const dest = path.join(path.dirname(builderDir), 'Genes', 'hello.orlune.gene');
    assert.equal(deployed, `Deploy succeeded: copied ${path.join(project, 'output.orlune.gene')} to ${dest} and triggered gene reload.`);
    await changed;
    const { tools } = await road.listTools();
    assert.ok(tools.some((t) => t.name === 'hello'), tools.map((t) => t.name).join(', '));
    const called = await road.callTool({ name: 'hello', arguments: { name: 'Bo' } });
    assert.equal(JSON.parse(called.content[0].text).data, 'Hello, Bo!');
  });

  test('packages come from the cache, the module report and the small operations', async () => {
    assert.match(await gb(road, 'npminstall', 'as-base64@0.2.0'), /^Package as-base64@0\.2\.0 installed successfully in project /);
    assert.match(await gb(road, 'npminstall', '--global'), /^Call failed\. invalid package name --global: /);
    const report = JSON.parse(await gb(road, 'wasminfo'));
    assert.ok(report.total_imports > 0 && report.notes.length === 4, JSON.stringify(report));
    assert.ok((await gb(road, 'sdk', 'tool')).startsWith('// ===== tool.ts =====\n'));
    assert.equal(JSON.parse(await gb(road, 'env')).manifest.name, 'hello');
    assert.match(await gb(road, 'clean', 'all'), /^Clean OK — removed \d+ file\(s\):\n {2}assemblyscript\/build\/release\.wasm\n[^]*output\.orlune\.gene$/);
    assert.equal(await gb(road, 'wasminfo'), "wasminfo: release.wasm not found — run 'build' first.");
  });
});
