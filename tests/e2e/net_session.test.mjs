// The network host functions of a real gene served over MCP, driven by the official
// TypeScript SDK client: a websocket connection pooled by the client's session serves two of
// its calls and is closed when the client ends the session; an HTTP request from the same gene
// reaches a loopback server.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { connectHttp, startServer } from './mcp_helpers.mjs';
import { acceptWebSocket, onClientFrames, serverFrame } from './websocket_peer.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary =
  process.env.MCP_ITEMS_TEST_SERVER ??
  path.join(root, 'build/src/mcpservermanager/itemserver/mcp_items_test_server');
const netGene = path.join(process.env.ORLUNE_GENES_DIR ?? path.join(root, 'build/genes'), 'net.wasm');

const answer = (result) => JSON.parse(result.content[0].text);

// A websocket echo server on 127.0.0.1 that records the close frames it receives; "/plain"
// answers plain HTTP requests with "plain".
async function startEcho() {
  const closes = [];
  const waiters = [];
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('plain');
  });
  server.on('upgrade', (req, socket) => {
    acceptWebSocket(req, socket);
    onClientFrames(socket, (op, payload) => {
      if (op === 8) {
        const close = {
          code: payload.length >= 2 ? payload.readUInt16BE(0) : 0,
          reason: payload.subarray(2).toString(),
        };
        closes.push(close);
        waiters.splice(0).forEach((resolve) => resolve(close));
        socket.end(serverFrame(8, payload.subarray(0, 2)));
        return;
      }
      if (op === 9) socket.write(serverFrame(10, payload));
      else if (op === 1 || op === 2) socket.write(serverFrame(op, payload));
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `ws://127.0.0.1:${port}/`,
    plainURL: `http://127.0.0.1:${port}/plain`,
    closes,
    nextClose: () => new Promise((resolve) => waiters.push(resolve)),
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe('network functions of a gene served over MCP', () => {
  let home;
  let echo;
  let server;
  before(async () => {
    home = mkdtempSync(path.join(tmpdir(), 'orlune-net-'));
    echo = await startEcho();
    server = await startServer(['--gene', `net=${netGene}`], binary, {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
    });
  });
  after(async () => {
    await server.stop();
    await echo.stop();
    rmSync(home, { recursive: true, force: true });
  });

  test('a connection pooled by the session serves two of its calls and ends with the session', async () => {
    const { client, transport } = await connectHttp(server);
    const call = async (steps) => answer(await client.callTool({ name: 'websocket', arguments: { steps } }));

    const first = await call(`connect ${echo.url}\nsend across calls`);
    assert.equal(first.success, true, JSON.stringify(first));
    const [id, sent] = first.data.split('\n');
    assert.match(id, /^wsp_/);
    assert.equal(sent, '1');

    const second = await call(`use ${id}\nrecv 5000\nstate`);
    assert.deepEqual(second.data.split('\n'), [id, '{"type":1,"data":"across calls","binary":false}', '1']);
    assert.deepEqual(echo.closes, [], 'the end of a call leaves it open');

    const closed = echo.nextClose();
    await transport.terminateSession();
    assert.deepEqual(await closed, { code: 1000, reason: 'session pool cleanup' });
    await client.close();
  });

  test('an HTTP request of the gene reaches a loopback server', async () => {
    const { client, transport } = await connectHttp(server);
    const fetched = answer(await client.callTool({ name: 'fetch', arguments: { url: echo.plainURL } }));
    assert.equal(fetched.success, true, JSON.stringify(fetched));
    const [status, , body] = fetched.data.split('|');
    assert.deepEqual([status, body], ['200', 'plain']);
    await transport.terminateSession();
    await client.close();
  });
});
