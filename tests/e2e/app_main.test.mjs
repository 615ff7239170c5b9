// The built orlune binary, started as a person would start it (under a display, with a
// home folder of its own), driven from outside with the official MCP SDK client.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  appEnv,
  connectHttp,
  connectSse,
  orluneBinary,
  portIsFree,
  spawnApp,
  startApp,
  tempHome,
  toolsWhen,
} from './app_helpers.mjs';
import { makeGene } from './gene_files.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.dirname(path.dirname(path.dirname(path.dirname(orluneBinary))));

// Another program on this machine may take port 42600 at any moment, also between a check
// and the app's start: the app's own start-up line tells whether it got the port, and the
// client then goes to the IPv4 address the app binds for "localhost", never to whoever else
// may listen there.
const DEFAULT_URL = 'http://127.0.0.1:42600/mcp';

async function startOnDefaultAddress(t, home = tempHome()) {
  if (!(await portIsFree(42600))) {
    t.skip('port 42600 is taken on this machine');
    return null;
  }
  const app = spawnApp({ home });
  const [line] = await app.line(/^orlune: MCP server "Default" (serves|is not running).*$/);
  if (/Address already in use/.test(line)) {
    await app.stop();
    t.skip(`port 42600 was taken meanwhile: ${line}`);
    return null;
  }
  assert.equal(line, 'orlune: MCP server "Default" serves streamable HTTP at http://localhost:42600/mcp');
  return app;
}

describe('orlune', () => {
  test('Default serves streamable HTTP under /mcp on the run address', async () => {
    const app = await startApp();
    try {
      const client = await connectHttp(app.url);
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      const { tools } = await client.listTools();
      assert.ok(Array.isArray(tools));
      await client.close();
      const outside = await fetch(`http://127.0.0.1:${app.port}/elsewhere`);
      assert.equal(outside.status, 404);
      // Start-up made the work folder with its sub-folders.
      const work = path.join(app.home, 'Documents', 'Orlune');
      for (const sub of ['Genes', 'Data', 'Journal', 'GeneBuilder', 'FlowBuilder', 'Flows', 'Prompts']) {
        assert.ok(existsSync(path.join(work, sub)), sub);
      }
    } finally {
      await app.stop();
    }
  });

  test('run-address given as a URL serves on its host and port', async () => {
    const app = await startApp({ args: ['-run-address=http://127.0.0.1:0/mcp'] });
    try {
      const client = await connectHttp(app.url);
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      await client.close();
    } finally {
      await app.stop();
    }
  });

  test('--run-mode SSE serves server-sent events', async () => {
    const app = await startApp({ args: ['--run-mode', 'SSE'] });
    try {
      const client = await connectSse(app.url);
      assert.equal(client.getServerVersion().name, 'OrluneMCPSSE_Default');
      const { tools } = await client.listTools();
      assert.ok(Array.isArray(tools));
      await client.close();
    } finally {
      await app.stop();
    }
  });

  test('a bad flag exits with status 2 and the usage text; -h shows it and exits 0', () => {
    const home = tempHome();
    const bad = spawnSync(orluneBinary, ['--run-mood', 'http'], { env: appEnv(home), encoding: 'utf8' });
    assert.equal(bad.status, 2);
    assert.match(bad.stderr, /^flag provided but not defined: -run-mood\n/);
    assert.match(bad.stderr, /Usage of .*orlune:\n  -run-address string\n/);
    assert.match(bad.stderr, /Run mode for MCP server: sse,http/);
    // Nothing started: no folders were made.
    assert.equal(existsSync(path.join(home, 'Documents')), false);

    const help = spawnSync(orluneBinary, ['-h'], { env: appEnv(home), encoding: 'utf8' });
    assert.equal(help.status, 0);
    assert.match(help.stdout, /Run address for MCP server, e\.g\. localhost:42600 or http:\/\/localhost:42600\/mcp/);
  });

  test('no flags: Default listens on localhost:42600', async (t) => {
    const app = await startOnDefaultAddress(t);
    if (!app) return;
    try {
      const client = await connectHttp(DEFAULT_URL);
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      await client.close();
    } finally {
      await app.stop();
    }
  });

  // The main road: gene files placed in the Genes folder are loaded at start-up and a
  // tool of theirs is called through "Default" on its default address.
  test('genes in the Genes folder are served by Default and their tools answer', async (t) => {
    const home = tempHome();
    const genes = path.join(home, 'Documents', 'Orlune', 'Genes');
    makeGene(build, path.join(genes, 'template.orlune.gene'), 'template', 'template');
    makeGene(build, path.join(genes, 'edge.orlune.gene'), 'edge', 'edge');
    const app = await startOnDefaultAddress(t, home);
    if (!app) return;
    try {
      // The load runs in the background once "Default" listens, each gene file's tools
      // joining "Default" when that file is done: wait for both.
      const wanted = ['echo', 'cryptoHashTest'];
      const lister = await connectHttp(DEFAULT_URL);
      await toolsWhen(lister, (tools) => wanted.every((n) => tools.some((tool) => tool.name === n)));
      await lister.close();

      const client = await connectHttp(DEFAULT_URL);
      const result = await client.callTool({ name: 'echo', arguments: { text: 'main road' } });
      const answer = JSON.parse(result.content[0].text);
      assert.deepEqual([answer.success, answer.result], [true, 'echo']);
      assert.match(answer.data, /^text=main road$/m);
      await client.close();
    } finally {
      await app.stop();
    }
  });
});
