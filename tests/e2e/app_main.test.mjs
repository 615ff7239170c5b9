// The built orlune binary, started as a person would start it (under a display, with a
// home folder of its own), driven from outside with the official MCP SDK client.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import {
  appEnv,
  connectHttp,
  connectSse,
  freePort,
  orluneBinary,
  portIsFree,
  startApp,
  tempHome,
} from './app_helpers.mjs';

describe('orlune', () => {
  test('Default serves streamable HTTP under /mcp on the run address', async () => {
    const port = await freePort();
    const app = await startApp({ args: ['--run-address', `127.0.0.1:${port}`], port });
    try {
      const client = await connectHttp(app.url);
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      const { tools } = await client.listTools();
      assert.ok(Array.isArray(tools));
      await client.close();
      const outside = await fetch(`http://127.0.0.1:${port}/elsewhere`);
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
    const port = await freePort();
    const app = await startApp({ args: [`-run-address=http://127.0.0.1:${port}/mcp`], port });
    try {
      const client = await connectHttp(app.url);
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      await client.close();
    } finally {
      await app.stop();
    }
  });

  test('--run-mode SSE serves server-sent events', async () => {
    const port = await freePort();
    const app = await startApp({ args: ['--run-mode', 'SSE', '--run-address', `127.0.0.1:${port}`], port });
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
    if (!(await portIsFree(42600))) {
      t.skip('port 42600 is taken on this machine');
      return;
    }
    const app = await startApp({ host: 'localhost', port: 42600 });
    try {
      const client = await connectHttp('http://localhost:42600/mcp');
      assert.equal(client.getServerVersion().name, 'OrluneMCPHTTP_Default');
      await client.close();
    } finally {
      await app.stop();
    }
  });

  // The main road: a gene file placed in the Genes folder is loaded at start-up and its
  // tool is called through "Default". Gene files and the start-up gene load do not exist
  // yet; set GENES_LOAD_AT_STARTUP to true once they do.
  const GENES_LOAD_AT_STARTUP = false;
  test(
    'a gene in the Genes folder is served by Default and its tool answers',
    { skip: GENES_LOAD_AT_STARTUP ? false : 'genes are not loaded at start-up yet (no gene container files)' },
    async () => {
      const genesDir = process.env.ORLUNE_GENES_DIR ?? path.resolve('build/genes');
      const gene = readdirSync(genesDir).find((f) => f.endsWith('.orlune.gene'));
      assert.ok(gene, `no .orlune.gene file in ${genesDir}`);
      const home = tempHome();
      const genes = path.join(home, 'Documents', 'Orlune', 'Genes');
      mkdirSync(genes, { recursive: true });
      copyFileSync(path.join(genesDir, gene), path.join(genes, gene));
      assert.ok(await portIsFree(42600), 'port 42600 is taken');
      const app = await startApp({ host: 'localhost', port: 42600, home });
      try {
        const client = await connectHttp('http://localhost:42600/mcp');
        let tools = [];
        // The gene load runs in the background after "Default" starts; the server tells
        // its clients when its tool list changes.
        for (let i = 0; i < 100 && tools.length === 0; i++) {
          tools = (await client.listTools()).tools;
          if (tools.length === 0) await new Promise((r) => setTimeout(r, 100));
        }
        assert.ok(tools.length > 0, 'Default offers no gene tool');
        const result = await client.callTool({ name: tools[0].name, arguments: {} });
        const answer = JSON.parse(result.content[0].text);
        assert.ok('success' in answer && 'result' in answer && 'data' in answer);
        await client.close();
      } finally {
        await app.stop();
      }
    },
  );
});
