// The app as a newcomer meets it: what start-up tells on standard error, flag values it
// cannot use, and a client that connects before the genes have loaded.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

import { appEnv, orluneBinary, spawnApp, tempHome } from './app_helpers.mjs';
import { makeGene } from './gene_files.mjs';
import { startBus, startFakeSecretService } from './private_bus.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.resolve(path.dirname(orluneBinary), '../../..');

const client = () => new Client({ name: 'orlune-firstrun-e2e', version: '1.0.0' }, { capabilities: {} });
const genesOf = (home) => path.join(home, 'Documents', 'Orlune', 'Genes');

describe('orlune at start-up', () => {
  test('a taken port: one line names Default, the address and the cause, and the app runs on', async () => {
    const taken = net.createServer();
    await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
    const { port } = taken.address();
    const app = spawnApp({ args: ['--run-address', `127.0.0.1:${port}`] });
    try {
      const [line] = await app.line(/^orlune: MCP server "Default" is not running on .*$/);
      assert.equal(
        line,
        `orlune: MCP server "Default" is not running on 127.0.0.1:${port}: listen tcp 127.0.0.1:${port}: Address already in use`,
      );
      // The window shell is up (the health loop runs in it): the app did not end.
      assert.ok(app.running(), app.output());
    } finally {
      await app.stop();
      taken.close();
    }
  });

  test('flag values the program cannot use are command-line errors', () => {
    const home = tempHome();
    const cases = [
      [['--run-mode', 'stdio'], /^invalid value "stdio" for flag -run-mode: unknown run mode \(use http or sse\)\n/],
      [['-run-address=127.0.0.1:65536'], /^invalid value "127\.0\.0\.1:65536" for flag -run-address: port out of range/],
      [['--run-address', 'localhost'], /^invalid value "localhost" for flag -run-address: missing port/],
    ];
    for (const [args, message] of cases) {
      const run = spawnSync(orluneBinary, args, { env: appEnv(home), encoding: 'utf8' });
      assert.equal(run.status, 2, args.join(' '));
      assert.match(run.stderr, message);
      assert.match(run.stderr, /Usage of .*orlune:\n  -run-address string\n/);
    }
  });

  test('on success one line gives the URL of each transport, and a client connects with it as written', async () => {
    for (const [mode, transport, Transport] of [
      ['http', 'streamable HTTP', StreamableHTTPClientTransport],
      ['sse', 'SSE', SSEClientTransport],
    ]) {
      const app = spawnApp({ args: ['--run-mode', mode, '--run-address', '127.0.0.1:0'] });
      try {
        const [, said, url] = await app.line(/^orlune: MCP server "Default" serves (.*) at (\S+)$/);
        assert.equal(said, transport);
        assert.match(url, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/mcp${mode === 'sse' ? '/sse' : ''}$`));
        const c = client();
        await c.connect(new Transport(new URL(url)));
        assert.ok(Array.isArray((await c.listTools()).tools));
        await c.close();
      } finally {
        await app.stop();
      }
    }
  });

  test('a gene file that fails to load is named with its reason', async () => {
    const home = tempHome();
    const broken = path.join(genesOf(home), 'broken.orlune.gene');
    makeGene(build, path.join(genesOf(home), 'template.orlune.gene'), 'template', 'template');
    writeFileSync(broken, Buffer.from('not a gene file at all'));
    const app = spawnApp({ home, args: ['--run-address', '127.0.0.1:0'] });
    try {
      const [line, file, reason] = await app.line(/^orlune: gene file (.*) failed to load: (.+)$/);
      assert.equal(file, broken, line);
      assert.ok(reason.length > 0);
      assert.equal(app.output().match(/failed to load/g).length, 1);
    } finally {
      await app.stop();
    }
  });

  // The load is held at a gene that declares secrets ("edge"): registering them asks a keyring
  // whose prompt the test answers only once its client has connected and listed. Genes load side
  // by side, so "template", which declares none, may be in before the client lists or after.
  test('a client connected before the load hears tools/list_changed, then lists the genes\' tools', async () => {
    const bus = await startBus();
    const keyring = await startFakeSecretService(build, bus.address);
    const home = tempHome();
    makeGene(build, path.join(genesOf(home), 'template.orlune.gene'), 'template', 'template');
    makeGene(build, path.join(genesOf(home), 'edge.orlune.gene'), 'edge', 'edge');
    assert.equal(await keyring.send('lock'), 'ok');
    assert.equal(await keyring.send('prompt silent'), 'ok');
    const app = spawnApp({
      home,
      args: ['--run-address', '127.0.0.1:0'],
      env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    const c = client();
    try {
      const [, url] = await app.line(/^orlune: MCP server "Default" serves streamable HTTP at (\S+)$/);
      // Each gene file announces its own tools, so one notice may come before the other
      // gene is in; the test lists again on every notice until both are.
      let notices = 0;
      let wake = () => {};
      c.setNotificationHandler(ToolListChangedNotificationSchema, () => {
        notices += 1;
        wake();
      });
      const nextNotice = (seen) =>
        notices > seen ? Promise.resolve() : new Promise((resolve) => (wake = resolve));
      await c.connect(new StreamableHTTPClientTransport(new URL(url)));
      const before = (await c.listTools()).tools.map((t) => t.name);
      assert.ok(!before.includes('echo'), before.join(', '));

      // The load goes on once the keyring is unlocked.
      const [, prompt] = (await keyring.send('await-prompt')).match(/^prompt (\S+)$/);
      assert.equal(await keyring.send('prompt accept'), 'ok');
      assert.equal(await keyring.send(`complete ${prompt} accept`), 'ok');
      const wanted = ['cryptoHashTest', 'orluneToolExampleSecretsReadWriteFiles', 'echo'];
      let after = [];
      for (let seen = 0; !wanted.every((name) => after.includes(name)); ) {
        await nextNotice(seen);
        seen = notices;
        after = (await c.listTools()).tools.map((t) => t.name);
      }
      // The same session calls a tool that came with the load.
      const echo = await c.callTool({ name: 'echo', arguments: { text: 'early' } });
      assert.match(JSON.parse(echo.content[0].text).data, /^text=early$/m);
    } finally {
      await c.close().catch(() => {});
      await app.stop();
      await keyring.stop();
      await bus.stop();
    }
  });
});
