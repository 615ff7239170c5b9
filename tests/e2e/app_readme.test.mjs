// The README's first steps, run as written: pack the template gene into the Genes folder,
// start the app, list its tools with the MCP Inspector CLI. Two things differ from a
// person's machine: the home folder is a temporary one, and the app listens on a free port
// (other tests may hold 42600), which replaces localhost:42600 in the commands.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { appEnv, spawnApp, tempHome, toolsWhen, withOutput } from './app_helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The commands of the README's fenced "sh" blocks in the section `title`.
function commandsOf(title) {
  const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
  const start = readme.indexOf(`## ${title}\n`);
  assert.ok(start >= 0, `README has no section "${title}"`);
  const end = readme.indexOf('\n## ', start + 1);
  const section = readme.slice(start, end < 0 ? undefined : end);
  return [...section.matchAll(/```sh\n([\s\S]*?)```/g)].flatMap((m) =>
    m[1].split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#')),
  );
}

test('README: a first gene and a first client', async () => {
  const commands = commandsOf('A first gene and a first client');
  assert.deepEqual(commands.map((c) => c.split(' ')[0]), ['scripts/pack-template-gene', 'scripts/run', 'npx']);
  const home = tempHome();
  const env = appEnv(home);

  // scripts/pack-template-gene
  const packed = spawnSync('bash', ['-c', commands[0]], { cwd: root, env, encoding: 'utf8' });
  assert.equal(packed.status, 0, packed.stderr);
  const gene = path.join(home, 'Documents', 'Orlune', 'Genes', 'template.orlune.gene');
  assert.ok(existsSync(gene), packed.stdout);

  // scripts/run builds and then runs the binary the tests use: run that binary.
  // On a port the system picks: one chosen beforehand could be taken before the app binds it.
  const app = spawnApp({ home, env, args: ['--run-address', '127.0.0.1:0'] });
  const client = new Client({ name: 'orlune-readme-e2e', version: '1.0.0' }, { capabilities: {} });
  try {
    await withOutput(app, async () => {
      const [line, address] = await app.line(/^orlune: MCP server "Default" serves .* at http:\/\/(\S+)\/mcp$/);
      const readme = readFileSync(path.join(root, 'README.md'), 'utf8');
      assert.ok(readme.includes(line.replaceAll(address, 'localhost:42600')), `README does not show: ${line}`);

      // Waits for the packed gene's tools.
      await client.connect(new StreamableHTTPClientTransport(new URL(`http://${address}/mcp`)));
      await toolsWhen(client, (tools) => tools.some((t) => t.name === 'cryptoHashTest'));

      // npx @modelcontextprotocol/inspector --cli ... (the project's pinned copy, offline).
      const inspect = spawnSync('bash', ['-c', commands[2].replaceAll('localhost:42600', address)], {
        cwd: root,
        env: { ...env, npm_config_offline: 'true', npm_config_update_notifier: 'false' },
        encoding: 'utf8',
        timeout: 120000,
      });
      assert.equal(inspect.status, 0, inspect.stderr);
      const listed = JSON.parse(inspect.stdout).tools.map((t) => t.name);
      for (const name of ['cryptoHashTest', 'orluneToolExampleSecretsReadWriteFiles']) {
        assert.ok(listed.includes(name), `${name} is not listed: ${listed.join(', ')}`);
      }
    });
  } finally {
    await client.close().catch(() => {});
    await app.stop();
  }
});
