// The built orlune binary attacked from this machine, as any local process could: deeply
// nested JSON, a flood of idle connections under a low open-file limit, a flood of sessions,
// calls that never end, and a foreign Host name. After each the app is alive and serves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';

import { connectHttp, orluneBinary, startApp, tempHome } from './app_helpers.mjs';
import { startWithGenes } from './gene_files.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.dirname(path.dirname(path.dirname(path.dirname(orluneBinary))));

const jsonHeaders = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };

// The app with the test gene `module` in its Genes folder, once "Default" offers its tool
// `tool`.
const startWithGene = (module, tool, options) => startWithGenes(build, [module], tool, options);

const startWithEndlessGene = (options) => startWithGene('endless', 'quick', options);

function assertAlive(app) {
  assert.equal(app.proc.exitCode, null, app.output());
  assert.equal(app.proc.signalCode, null, app.output());
}

async function callQuick(url) {
  const client = await connectHttp(url);
  const result = await client.callTool({ name: 'quick', arguments: {} });
  await client.close();
  return JSON.parse(result.content[0].text);
}

// A raw session of its own, as a client that is not the SDK would hold one.
async function rawSession(url) {
  const init = await fetch(url, {
    method: 'POST',
    headers: jsonHeaders,
    body: JSON.stringify({
      jsonrpc: '2.0',
      id: 0,
      method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
    }),
  });
  await init.arrayBuffer();
  assert.equal(init.status, 200);
  const headers = { ...jsonHeaders, 'mcp-session-id': init.headers.get('mcp-session-id'), 'mcp-protocol-version': '2025-06-18' };
  const post = (message, signal) =>
    fetch(url, { method: 'POST', headers, body: typeof message === 'string' ? message : JSON.stringify(message), signal });
  await (await post({ jsonrpc: '2.0', method: 'notifications/initialized' })).arrayBuffer();
  return post;
}

describe('orlune under hostile local clients', () => {
  test('deeply nested JSON is a parse error and the next call is served', async () => {
    const app = await startWithEndlessGene();
    try {
      const post = await rawSession(app.url);
      const deepArray = '['.repeat(150000) + ']'.repeat(150000);
      const deepObject = '{"a":'.repeat(150000) + '1' + '}'.repeat(150000);
      const bodies = {
        id: `{"jsonrpc":"2.0","id":${deepArray},"method":"ping"}`,
        params: `{"jsonrpc":"2.0","id":1,"method":"ping","params":${deepObject}}`,
        meta: `{"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":${deepArray}}}`,
        argument: `{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quick","arguments":{"x":${deepArray}}}}`,
      };
      for (const [what, body] of Object.entries(bodies)) {
        // Without a session, as the attack came, and within one.
        for (const r of [await fetch(app.url, { method: 'POST', headers: jsonHeaders, body }), await post(body)]) {
          assert.equal(r.status, 400, what);
          assert.equal((await r.json()).error.code, -32700, what);
        }
        assertAlive(app);
      }
      const answer = await callQuick(app.url);
      assert.deepEqual([answer.success, answer.data], [true, 'done']);
    } finally {
      await app.stop();
    }
  });

  test('a foreign Host name is refused on the loopback server', async () => {
    const app = await startApp();
    const { port } = app;
    try {
      const status = (host) =>
        new Promise((resolve, reject) => {
          const req = http.request(
            { host: '127.0.0.1', port, path: '/mcp', method: 'POST', headers: { ...jsonHeaders, host } },
            (res) => {
              res.resume();
              resolve(res.statusCode);
            },
          );
          req.on('error', reject);
          req.end('{"jsonrpc":"2.0","id":1,"method":"ping"}');
        });
      assert.equal(await status('evil.example'), 403);
      assert.equal(await status(`evil.example:${port}`), 403);
      assert.equal(await status(`localhost:${port}`), 200);
    } finally {
      await app.stop();
    }
  });

  test("a gene reaches the app's own server by no name nor redirect, and no built-in tool runs for it", async () => {
    const home = tempHome();
    const dataSpace = (name) => path.join(home, 'Documents', 'Orlune', 'Data', 'Gene', name);
    fs.mkdirSync(dataSpace('secret'), { recursive: true });
    fs.writeFileSync(path.join(dataSpace('secret'), 'private.txt'), 'not for other genes');
    const app = await startWithGene('net', 'fetch', { home });
    // A server elsewhere on this machine that sends every request on to the app.
    const redirector = http.createServer((req, res) => {
      res.writeHead(307, { location: app.url });
      res.end();
    });
    await new Promise((resolve) => redirector.listen(0, '127.0.0.1', resolve));
    try {
      const client = await connectHttp(app.url);
      const gene = async (name, args) => JSON.parse((await client.callTool({ name, arguments: args })).content[0].text).data;
      // What the gene would send: a copy of another gene's private file into its own space.
      const copy = JSON.stringify({
        jsonrpc: '2.0',
        id: 1,
        method: 'tools/call',
        params: {
          name: 'dataspace_tool',
          arguments: { operation: 'copy', parameter: 'secret', data: JSON.stringify({ destination: 'net', files: ['private.txt'] }) },
        },
      });
      const headers = 'Content-Type: application/json\nAccept: application/json, text/event-stream';
      const hosts = ['127.0.0.1', 'localhost', '[::1]', '127.1'];
      const urls = [...hosts.map((host) => `http://${host}:${app.port}/mcp`), `http://127.0.0.1:${redirector.address().port}/mcp`];
      for (const url of urls) {
        const fetched = await gene('fetch', { url, method: 'POST', body: copy, headers });
        assert.ok(fetched.startsWith('0|'), `${url}: ${fetched}`);
      }
      for (const host of hosts) {
        const steps = `connect ws://${host}:${app.port}/mcp\nerror`;
        assert.equal(await gene('websocket', { steps }), "\nfailed to connect: connect: connection to this application's own server refused");
      }
      await client.close();
      assert.equal(fs.existsSync(path.join(dataSpace('net'), 'private.txt')), false, 'the private file was copied');
      assertAlive(app);
    } finally {
      redirector.close();
      await app.stop();
    }
  });

  test('more idle connections than the bound under a low open-file limit leave the app serving', async () => {
    const app = await startWithEndlessGene({ fileLimit: 512 });
    try {
      const sockets = [];
      let closedByServer = 0;
      await Promise.all(
        Array.from({ length: 1124 }, () =>
          new Promise((resolve) => {
            const socket = net.connect({ host: '127.0.0.1', port: new URL(app.url).port });
            sockets.push(socket);
            socket.on('close', () => closedByServer++);
            socket.on('error', () => {});
            socket.once('connect', resolve);
            socket.once('error', resolve);
          }),
        ),
      );
      // While the server still works through the flood's backlog, each connection it takes in
      // closes the longest-open idle one, and between its requests the quick client's own
      // keep-alive connection is idle too: a client whose connection was closed for room
      // connects again, as any HTTP client would.
      let answer;
      for (let attempt = 1; ; attempt++) {
        try {
          answer = await callQuick(app.url);
          break;
        } catch (error) {
          if (attempt === 3 || !(error instanceof TypeError)) throw error;
        }
      }
      assert.deepEqual([answer.success, answer.data], [true, 'done']);
      assertAlive(app);
      assert.ok(closedByServer > 0, 'no idle connection was closed for room');
      for (const socket of sockets) socket.destroy();
    } finally {
      await app.stop();
    }
  });

  test('a session in use survives 10 200 initializes from another client', async () => {
    const app = await startWithEndlessGene();
    try {
      const keeper = await connectHttp(app.url);
      const body = JSON.stringify({
        jsonrpc: '2.0',
        id: 1,
        method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'flood', version: '1' } },
      });
      const statuses = new Map();
      for (let sent = 0; sent < 10200; sent += 100) {
        const batch = await Promise.all(
          Array.from({ length: 100 }, async () => {
            const r = await fetch(app.url, { method: 'POST', headers: jsonHeaders, body });
            await r.arrayBuffer();
            return r.status;
          }),
        );
        for (const s of batch) statuses.set(s, (statuses.get(s) ?? 0) + 1);
        await keeper.ping();
      }
      assert.deepEqual([...statuses.keys()].sort(), [200, 503]);
      assert.ok(statuses.get(503) >= 200, `refused: ${statuses.get(503)}`);
      const result = await keeper.callTool({ name: 'quick', arguments: {} });
      assert.equal(JSON.parse(result.content[0].text).data, 'done');
      await keeper.close();
      assertAlive(app);
    } finally {
      await app.stop();
    }
  });

  test('another client is answered within a second while sessions hold endless calls: 2 x 8, then 16 x 1 more', async () => {
    const app = await startWithEndlessGene();
    try {
      const hold = async (sessions, calls) => {
        for (let s = 0; s < sessions; s++) {
          const post = await rawSession(app.url);
          for (let id = 1; id <= calls; id++) {
            // The response headers come once the server has taken the call in hand.
            await post({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'spin', arguments: {} } });
          }
        }
      };
      const answeredWithinASecond = async () => {
        let timer;
        const late = new Promise((resolve) => (timer = setTimeout(() => resolve('not answered within 1 s'), 1000)));
        const outcome = await Promise.race([callQuick(app.url).then((answer) => answer.data), late]);
        clearTimeout(timer);
        return outcome;
      };
      await hold(2, 8);
      assert.equal(await answeredWithinASecond(), 'done');
      await hold(16, 1);
      assert.equal(await answeredWithinASecond(), 'done');
      assertAlive(app);
    } finally {
      await app.stop();
    }
  });

  test('a second client is answered while 16 endless calls run, and cancelled calls free their workers', async () => {
    const app = await startWithEndlessGene();
    try {
      const post = await rawSession(app.url);
      const aborts = [];
      const endless = [];
      for (let id = 1; id <= 16; id++) {
        const abort = new AbortController();
        aborts.push(abort);
        const name = id % 2 ? 'spin' : 'tick';
        // The response headers come once the server has taken the call in hand.
        endless.push(await post({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: {} } }, abort.signal));
      }
      const anEndlessCallEnded = Promise.race(
        endless.map((r) => r.text().then(() => 'an endless call ended', () => 'an endless call ended')),
      );
      const second = callQuick(app.url).then((answer) => answer.data);
      assert.equal(await Promise.race([second, anEndlessCallEnded]), 'done');

      // Half cancelled as the protocol says, half by a client that went away.
      for (let id = 1; id <= 16; id++) {
        if (id % 2) {
          await (await post({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: id } })).arrayBuffer();
        } else {
          aborts[id - 1].abort();
        }
      }
      // The same session may hold only so many workers at once: its own new calls are served
      // only when the cancelled ones have let theirs go.
      const quick = Promise.all(
        Array.from({ length: 12 }, async (_, i) => {
          const r = await post({ jsonrpc: '2.0', id: 100 + i, method: 'tools/call', params: { name: 'quick', arguments: {} } });
          return (await r.text()).includes('done');
        }),
      );
      let timer;
      const stuck = new Promise((resolve) => (timer = setTimeout(() => resolve('workers still held'), 60000)));
      const outcome = await Promise.race([quick, stuck]);
      clearTimeout(timer);
      assert.deepEqual(outcome, Array(12).fill(true));
      assertAlive(app);
    } finally {
      await app.stop();
    }
  });
});
