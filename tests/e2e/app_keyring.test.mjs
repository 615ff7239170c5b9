// The app beside a Secret Service that misbehaves: a keyring prompt that the person
// dismisses or never answers, and a bus that cannot start the keyring at all.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { appEnv, orluneBinary, spawnApp, tempHome, toolsWhen } from './app_helpers.mjs';
import { makeGene } from './gene_files.mjs';
import { startBus, startFakeSecretService } from './private_bus.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.resolve(path.dirname(orluneBinary), '../../..');
const TOOL = 'orluneToolExampleSecretsReadWriteFiles';  // the template's tool that reads secrets

// The app with the template gene, on a bus whose Secret Service is the scripted one.
async function appWithKeyring() {
  const bus = await startBus();
  const keyring = await startFakeSecretService(build, bus.address);
  const home = tempHome();
  makeGene(build, path.join(home, 'Documents', 'Orlune', 'Genes', 'template.orlune.gene'), 'template', 'template');
  const app = spawnApp({
    home,
    args: ['--run-address', '127.0.0.1:0'],
    env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  const [, url] = await app.line(/^orlune: MCP server "Default" serves streamable HTTP at (\S+)$/);
  const client = new Client({ name: 'orlune-keyring-e2e', version: '1.0.0' }, { capabilities: {} });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  // The template's tools arrive with the load, which the server announces.
  await toolsWhen(client, (tools) => tools.some((t) => t.name === TOOL));
  return {
    keyring,
    client,
    async call() {
      const result = await client.callTool({ name: TOOL, arguments: {} }, undefined, { timeout: 300000 });
      return JSON.parse(result.content[0].text);
    },
    async stop() {
      await client.close().catch(() => {});
      await app.stop();
      await keyring.stop();
      await bus.stop();
    },
  };
}

// The ids of the top-level windows named `title` that process `pid` shows (other apps of
// the test run may share the display).
function windowsOf(pid, title) {
  const tree = spawnSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }).stdout ?? '';
  const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) "([^"]*)":/gm)].filter((m) => m[2] === title).map((m) => m[1]);
  return ids.filter((id) => {
    const prop = spawnSync('xprop', ['-id', id, '_NET_WM_PID'], { encoding: 'utf8' }).stdout ?? '';
    return prop.trim().endsWith(`= ${pid}`);
  });
}

describe('orlune and the keyring', () => {
  test('a dismissed keyring prompt answers the gene call at once, naming the keyring', async () => {
    const app = await appWithKeyring();
    try {
      assert.equal(await app.keyring.send('lock'), 'ok');
      assert.equal(await app.keyring.send('prompt dismiss'), 'ok');
      const answer = await app.call();
      assert.equal(answer.success, false);
      assert.match(answer.result, /Secret Service keyring "Login" stays locked: unlock prompt failed: prompt was dismissed by user/);
      assert.equal(await app.keyring.send('prompts'), 'prompts 1');
      // Asked again, the keyring prompts again and the answer comes as fast.
      const again = await app.call();
      assert.match(again.result, /prompt was dismissed by user/);
      assert.equal(await app.keyring.send('prompts'), 'prompts 2');
    } finally {
      await app.stop();
    }
  });

  // What a prompt nobody answers does to a gene call (the keyring's two minutes, the call's
  // idle window and deadline) is tested on manual clocks below the app; here the app's own
  // calls wait on one prompt while it is shown, and its one answer is theirs.
  test('gene calls waiting on one keyring prompt share it, and one dismissal answers them all', async () => {
    const app = await appWithKeyring();
    try {
      assert.equal(await app.keyring.send('lock'), 'ok');
      assert.equal(await app.keyring.send('prompt silent'), 'ok');
      const [, begun] = (await app.keyring.send('calls ReadAlias')).split(' ');
      const calls = [app.call(), app.call(), app.call()];
      const [word, prompt] = (await app.keyring.send('await-prompt')).split(' ');
      assert.equal(word, 'prompt');
      // Every call has reached the keyring (each looks it up) before the person answers.
      assert.equal(await app.keyring.send(`await-calls ReadAlias ${Number(begun) + calls.length}`), 'ok');
      assert.equal(await app.keyring.send(`complete ${prompt} dismiss`), 'ok');
      for (const answer of await Promise.all(calls)) {
        assert.equal(answer.success, false);
        assert.match(answer.result, /Secret Service keyring "Login" stays locked: unlock prompt failed: prompt was dismissed by user/);
        assert.doesNotMatch(answer.result, /no host activity/);
      }
      assert.equal(await app.keyring.send('prompts'), 'prompts 1');
    } finally {
      await app.stop();
    }
  });

  test('a bus that cannot start the keyring does not hold up the window', async () => {
    // The bus starts a "keyring" that never takes its name: the app's probe waits until its
    // own time limit and then leaves the bus. The window must come while it still waits.
    const bus = await startBus({ activatable: { 'org.freedesktop.secrets': '/bin/sleep 30' } });
    const home = tempHome();
    const app = spawnApp({
      home,
      args: ['--run-address', '127.0.0.1:0'],
      env: { ...appEnv(home), DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    try {
      let shown = false;
      while (!shown && app.running()) {
        shown = windowsOf(app.proc.pid, 'Orlune').length > 0;
        if (!shown) await new Promise((resolve) => setTimeout(resolve, 50));
      }
      assert.ok(shown, `orlune ended without a window:\n${app.output()}`);
      // The connection that asked the bus for the keyring is the probe's; a window that had
      // waited for the probe would come only after that connection has gone.
      const asked = bus.log().match(/Activating service name='org\.freedesktop\.secrets' requested by '(:[0-9.]+)'/);
      if (asked) assert.ok(bus.hasConnection(asked[1]), 'the window came only after the keyring probe gave up');
    } finally {
      await app.stop();
      await bus.stop();
    }
  });
});
