// The official TypeScript SDK client against the C++ MCP server, over each transport.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { connectHttp, connectSse, connectStdio, startServer, stats } from './mcp_helpers.mjs';
import { runScenario } from './mcp_scenario.mjs';

describe('streamable HTTP', () => {
  let server;
  before(async () => {
    server = await startServer(['--transport', 'http']);
  });
  after(async () => server.stop());

  test('carries the whole scenario', async () => {
    const { client, transport } = await connectHttp(server);
    assert.equal(transport.sessionId.length, 36);
    await runScenario(client, { transportName: 'http' });
    await transport.terminateSession();
    await client.close();
  });

  test('DELETE ends the session and drops its key-value data', async () => {
    const { client, transport } = await connectHttp(server);
    await client.callTool({ name: 'kv_set', arguments: { key: 'k', value: 'v' } });
    const before = await stats(client);
    assert.equal(before.kv_sessions, 1);
    await transport.terminateSession();
    assert.equal(transport.sessionId, undefined);
    await client.close();

    const { client: other, transport: otherTransport } = await connectHttp(server);
    const afterEnd = await stats(other);
    assert.equal(afterEnd.kv_sessions, 0);
    assert.equal(afterEnd.ended, before.ended + 1);
    await otherTransport.terminateSession();
    await other.close();
  });

  test('curl: OPTIONS shows the CORS headers, a foreign Origin gets 403', () => {
    const preflight = execFileSync('curl', ['-s', '-i', '-X', 'OPTIONS', server.url], { encoding: 'utf8' });
    assert.match(preflight, /^HTTP\/1\.1 200 OK/);
    assert.match(preflight, /^Access-Control-Allow-Origin: \*\r$/m);
    assert.match(preflight, /^Access-Control-Allow-Methods: POST, GET, OPTIONS, PUT, DELETE\r$/m);
    assert.match(preflight, /^Access-Control-Allow-Headers: \*\r$/m);

    const status = (origin) =>
      execFileSync(
        'curl',
        ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', '-H', `Origin: ${origin}`,
          '-H', 'Content-Type: application/json', '-H', 'Accept: application/json, text/event-stream',
          '--data', '{"jsonrpc":"2.0","id":1,"method":"ping"}', server.url],
        { encoding: 'utf8' },
      );
    assert.equal(status('http://evil.example'), '403');
    assert.equal(status('http://localhost:6274'), '200');
  });

  // The SDK client above connects directly and sends none of the marks a proxy adds.
  test('curl: a request a proxy relayed gets 403 saying so', () => {
    for (const [name, value] of [
      ['Via', '1.1 tinyproxy (tinyproxy/1.11.1)'],
      ['Forwarded', 'for=127.0.0.1;host=localhost'],
      ['X-Forwarded-For', '127.0.0.1'],
    ]) {
      const answer = execFileSync(
        'curl',
        ['-s', '-i', '-X', 'POST', '-H', `${name}: ${value}`, '-H', 'Content-Type: application/json',
          '-H', 'Accept: application/json, text/event-stream',
          '--data', '{"jsonrpc":"2.0","id":1,"method":"ping"}', server.url],
        { encoding: 'utf8' },
      );
      assert.match(answer, /^HTTP\/1\.1 403 /, name);
      assert.ok(
        answer.endsWith(`Forbidden: requests relayed by a proxy are not served (${name} header); ` +
          'connect to the server directly\n'),
        answer,
      );
    }
  });
});

describe('streamable HTTP with JSON answers', () => {
  let server;
  before(async () => {
    server = await startServer(['--transport', 'http', '--json-response']);
  });
  after(async () => server.stop());

  test('carries the whole scenario', async () => {
    const { client, transport } = await connectHttp(server);
    await runScenario(client, { transportName: 'json' });
    await transport.terminateSession();
    await client.close();
  });
});

describe('SSE', () => {
  let server;
  before(async () => {
    server = await startServer(['--transport', 'sse']);
  });
  after(async () => server.stop());

  test('carries the whole scenario', async () => {
    const { client } = await connectSse(server);
    await runScenario(client, { transportName: 'sse' });
    await client.close();
  });
});

describe('stdio', () => {
  test('carries the whole scenario', async () => {
    const { client } = await connectStdio();
    await runScenario(client, { transportName: 'stdio' });
    await client.close();
  });
});
