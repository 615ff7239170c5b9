// "Default" over real gene files, as the application keeps it: created and started, rebuilt
// once the genes folder has loaded, and brought up to date when a gene file is replaced.
// Driven with the official TypeScript SDK client.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import { makeGene } from './gene_files.mjs';
import { connectHttp } from './mcp_helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = process.env.ORLUNE_BUILD_DIR ?? path.join(root, 'build');
const serverBinary = path.join(build, 'src/serviceMCPServer/geneserver/gene_reload_test_server');
// The server with its output lines, which tests wait for by prefix.
async function startGeneServer(genesDir) {
  // On a port the system picks: one chosen beforehand could be taken before the bind.
  const proc = spawn(serverBinary, ['--genes', genesDir, '--address', '127.0.0.1:0'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const seen = [];
  const waiting = [];
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  createInterface({ input: proc.stdout }).on('line', (line) => {
    seen.push(line);
    for (const w of waiting.splice(0)) {
      if (line.startsWith(w.prefix)) w.resolve(line);
      else waiting.push(w);
    }
  });
  const server = {
    url: '',
    lines: seen,
    // The next line (from the moment of the call) that begins with `prefix`; with `old`,
    // one already seen counts too.
    next(prefix, { old = false } = {}) {
      const found = old && seen.find((l) => l.startsWith(prefix));
      if (found) return Promise.resolve(found);
      return new Promise((resolve) => waiting.push({ prefix, resolve }));
    },
    send(command) {
      proc.stdin.write(`${command}\n`);
    },
    async stop() {
      proc.stdin.end();
      if (proc.exitCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
  const listening = await server.next('listening on', { old: true });
  server.url = `http://${listening.slice('listening on '.length)}/mcp`;
  return server;
}

const names = (tools) => tools.map((t) => t.name).sort();

describe('Default over the genes folder', () => {
  let dir;
  let genesDir;
  let server;
  let loaded;

  before(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'orlune-gene-e2e-'));
    genesDir = path.join(dir, 'Genes');
    makeGene(build, path.join(genesDir, 'template.orlune.gene'), 'template', 'template');
    makeGene(build, path.join(genesDir, 'copies', 'copy1.orlune.gene'), 'copy1', 'template');
    makeGene(build, path.join(genesDir, 'copies', 'copy2.orlune.gene'), 'copy2', 'template');
    makeGene(build, path.join(genesDir, 'edge.orlune.gene'), 'edge', 'edge');
    writeFileSync(path.join(genesDir, 'broken.orlune.gene'), Buffer.from('not a gene file at all'));
    server = await startGeneServer(genesDir);
    loaded = await server.next('loaded ', { old: true });
  });

  after(async () => {
    await server?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('after the load a client lists the tools of every gene; the broken file is reported', async () => {
    const status = JSON.parse(loaded.slice('loaded '.length));
    assert.equal(status.phase, 'ready');
    assert.deepEqual(
      [status.progress.scanned, status.progress.loaded, status.progress.failed, status.progress.genes],
      [5, 4, 1, 4],
    );
    // The server reports failed files right after the "loaded" line.
    const failure = await server.next('failed ', { old: true });
    assert.match(failure, /^failed .*broken\.orlune\.gene: \S/);

    const { client } = await connectHttp(server);
    try {
      const tools = names((await client.listTools()).tools);
      // The template's tools (which its copies declare too), its task, and the edge gene's.
      for (const name of ['orluneToolExampleSecretsReadWriteFiles', 'httpRequestSimple', 'cryptoHashTest',
        'taskProgressExample', 'echo', 'sleep', 'spin', 'echoTask']) {
        assert.ok(tools.includes(name), `${name} is not listed: ${tools.join(', ')}`);
      }
      assert.equal(tools.length, status.progress.tools + status.progress.tasks);
      const echo = await client.callTool({ name: 'echo', arguments: { text: 'hi' } });
      const answer = JSON.parse(echo.content[0].text);
      assert.deepEqual([answer.success, answer.result], [true, 'echo']);
      assert.match(answer.data, /^text=hi$/m);
    } finally {
      await client.close();
    }
  });

  test('replacing a gene file: clients are told, see the new tools, and a running call finishes', async () => {
    const { client } = await connectHttp(server);
    try {
      const before = names((await client.listTools()).tools);
      assert.ok(!before.includes('twin'));
      let changed = 0;
      let notified;
      const listChanged = new Promise((resolve) => (notified = resolve));
      client.setNotificationHandler(ToolListChangedNotificationSchema, () => {
        changed += 1;
        notified();
      });

      // A call of the old version that is still running while the file is reloaded.
      const running = client.callTool({ name: 'sleep', arguments: { seconds: '3' } });
      server.send('await-call edge sleep');
      assert.equal(await server.next('call-'), 'call-started');

      makeGene(build, path.join(genesDir, 'edge.orlune.gene'), 'edge', 'twin');
      server.send(`reload ${path.join(genesDir, 'edge.orlune.gene')} edge sleep`);
      assert.equal(await server.next('reload'), 'reloaded in_flight=true');
      await listChanged;
      assert.ok(changed > 0);

      const after = names((await client.listTools()).tools);
      assert.ok(after.includes('twin'), after.join(', '));
      // Names the new version no longer has stay until "Default" is rebuilt.
      assert.ok(after.includes('spin'));
      const twin = JSON.parse((await client.callTool({ name: 'twin', arguments: {} })).content[0].text);
      assert.deepEqual([twin.success, twin.result], [true, 'twin']);

      const slept = JSON.parse((await running).content[0].text);
      assert.deepEqual([slept.success, slept.result], [true, 'slept']);
    } finally {
      await client.close();
    }
  });
});
