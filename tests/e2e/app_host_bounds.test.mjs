// Hostile genes against the built orlune binary that ask the host for more than any call
// should get: values SQLite would build, documents converted whole and websocket floods, all
// at once; calls abandoned while their work goes on; a proxy on this machine; folder reads
// under a low open-file limit. Every server they reach is one the test starts on loopback.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';

import { appEnv, connectHttp, orluneBinary, tempHome } from './app_helpers.mjs';
import { startWithGenes } from './gene_files.mjs';
import { acceptWebSocket } from './websocket_peer.mjs';

const build = process.env.ORLUNE_BUILD_DIR ?? path.dirname(path.dirname(path.dirname(path.dirname(orluneBinary))));
const MiB = 2 ** 20;
const GiB = 2 ** 30;

// What all gene calls together may hold, as the app sets it: a quarter of the machine's
// memory, within 1 to 4 GiB.
const hostBudget = Math.min(Math.max(os.totalmem() / 4, GiB), 4 * GiB);
// Threads of work that may outlive its call, as the app bounds them.
const outlivingBound = Math.max(2, os.availableParallelism());

const dataSpaceOf = (home, space) => path.join(home, 'Documents', 'Orlune', 'Data', 'Gene', space);

const startWith = (modules, tool, options) => startWithGenes(build, modules, tool, options);

async function call(url, name, args, options) {
  const client = await connectHttp(url);
  try {
    const result = await client.callTool({ name, arguments: args }, undefined, options);
    const answer = JSON.parse(result.content[0].text);
    // A call the host failed has no data of the gene's; its reason is what a failing check shows.
    return answer.success || answer.data !== '' ? answer.data : `call failed: ${answer.result}`;
  } finally {
    await client.close();
  }
}

function residentBytes(pid) {
  return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

// Samples the resident memory of `pid` until stopped; the highest value seen.
function watchMemory(pid) {
  let peak = residentBytes(pid);
  const timer = setInterval(() => {
    try {
      peak = Math.max(peak, residentBytes(pid));
    } catch {}
  }, 20);
  return () => {
    clearInterval(timer);
    return peak;
  };
}

function assertAlive(app) {
  assert.equal(app.proc.exitCode, null, app.output());
  assert.equal(app.proc.signalCode, null, app.output());
}

function frameHead(op, length) {
  if (length < 126) return Buffer.from([0x80 | op, length]);
  if (length < 65536) return Buffer.from([0x80 | op, 126, length >> 8, length & 0xff]);
  const head = Buffer.alloc(10);
  head[0] = 0x80 | op;
  head[1] = 127;
  head.writeBigUInt64BE(BigInt(length), 2);
  return head;
}

// A websocket server on 127.0.0.1 that sends every client `size`-byte messages as fast as the
// client takes them, until it goes.
async function startFlood(size) {
  const payload = Buffer.alloc(size, 'x');
  const sockets = new Set();
  const server = http.createServer((req, res) => res.end());
  server.on('upgrade', (req, socket) => {
    acceptWebSocket(req, socket);
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    const flood = () => {
      while (!socket.destroyed && socket.write(frameHead(2, size)) && socket.write(payload)) {}
    };
    socket.on('drain', flood);
    flood();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `ws://127.0.0.1:${server.address().port}/`,
    stop: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// The threads of `pid` that carry work past its call.
function outlivingThreads(pid) {
  let count = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      if (readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim() === 'outliving-work') count++;
    } catch {}
  }
  return count;
}

describe('hostile genes against the host bounds', () => {
  test('16 SQL blobs, 16 conversions and 16 websocket floods at once stay within the host budget', async (t) => {
    const home = tempHome();
    mkdirSync(dataSpaceOf(home, 'hostile'), { recursive: true });
    // A large document: 24 MiB of text lines, whose Markdown fits the conversion's bound.
    const line = 'A line of a large plain document, long enough to fill it soon.\n';
    writeFileSync(path.join(dataSpaceOf(home, 'hostile'), 'large.txt'), line.repeat(Math.ceil((24 * MiB) / line.length)));
    const app = await startWith(['hostile', 'net'], 'websocket', { home });
    const flood = await startFlood(MiB);
    try {
      const before = residentBytes(app.proc.pid);
      const stop = watchMemory(app.proc.pid);
      const blob =
        'WITH RECURSIVE b(x, n) AS (SELECT zeroblob(1000000), 1 UNION ALL ' +
        'SELECT x || zeroblob(1000000), n + 1 FROM b WHERE n < 500) SELECT length(x) FROM b WHERE n = 500';
      const receive = [`connect ${flood.url}`, ...Array(4).fill('recv 5000'), 'error'].join('\n');
      const calls = [];
      for (let i = 0; i < 16; i++) {
        calls.push(call(app.url, 'sql', { query: i % 2 ? blob : 'SELECT length(zeroblob(500000000))' }).then((a) => ['sql', a]));
        calls.push(call(app.url, 'convert', { path: 'large.txt' }).then((a) => ['convert', a]));
        calls.push(call(app.url, 'websocket', { steps: receive }).then((a) => ['websocket', a]));
      }
      const answers = await Promise.all(calls);
      const peak = stop();
      t.diagnostic(`resident memory rose by ${Math.round((peak - before) / MiB)} MiB; the host budget is ${Math.round(hostBudget / MiB)} MiB`);
      for (const [tool, answer] of answers) {
        // Each blob is refused: by SQLite's length bound, by the call's SQL bound, or by the
        // host's when the other calls already hold what it would take; a bound's refusal
        // names what it held then, which is more than it could give.
        if (tool === 'sql') {
          const refused = answer.match(/^error (?:string or blob too big \(18\)|host memory bound reached: SQL statement needs (\d+) more bytes while gene calls hold (\d+) of (\d+)|SQL memory bound reached: the statement needs (\d+) more bytes while the call's SQL work holds (\d+) of (\d+))$/);
          assert.ok(refused, answer);
          const [need, held, bound] = refused.slice(1).filter((n) => n !== undefined).map(Number);
          if (need !== undefined) assert.ok(need + held > bound, answer);
        }
        if (tool === 'convert') {
          assert.match(answer, /^(ok \d+|error host memory bound reached: the Markdown of .* needs \d+ more bytes while gene calls hold \d+ of \d+)$/);
        }
        if (tool === 'websocket') {
          // Four messages, each whole.
          const lines = answer.split('\n');
          assert.ok(lines[0].startsWith('wsp_'), answer.slice(0, 200));
          for (const got of lines.slice(1, -1)) assert.ok(got.startsWith('{"type":2,"data":"xxx'), got.slice(0, 200));
        }
      }
      assert.ok(peak - before < hostBudget, `resident memory rose by ${peak - before} bytes`);
      assertAlive(app);
      assert.equal(await call(app.url, 'sql', { query: 'SELECT 1' }), 'ok 1');
    } finally {
      await flood.stop();
      await app.stop();
    }
  });

  test('1 000 abandoned derivations and conversions leave at most the bound of threads at work', async (t) => {
    const home = tempHome();
    mkdirSync(dataSpaceOf(home, 'hostile'), { recursive: true });
    const line = 'Text that takes its reader a moment.\n';
    writeFileSync(path.join(dataSpaceOf(home, 'hostile'), 'slow.txt'), line.repeat(Math.ceil((16 * MiB) / line.length)));
    const app = await startWith(['hostile'], 'derive', { home });
    try {
      let most = 0;
      const timer = setInterval(() => {
        most = Math.max(most, outlivingThreads(app.proc.pid));
      }, 10);
      const client = await connectHttp(app.url);
      let next = 0;
      let abandoned = 0;
      // 32 callers, each giving up on its call after 50 ms.
      await Promise.all(
        Array.from({ length: 32 }, async () => {
          while (next < 1000) {
            const i = next++;
            const [name, args] = i % 2 ? ['derive', { memory: '65536', passes: '4' }] : ['convert', { path: 'slow.txt' }];
            try {
              await client.callTool({ name, arguments: args }, undefined, { timeout: 50 });
            } catch {
              abandoned++;
            }
          }
        }),
      );
      clearInterval(timer);
      await client.close();
      t.diagnostic(`${abandoned} calls abandoned; at most ${most} threads at work past their calls, of a bound of ${outlivingBound}`);
      assert.ok(abandoned > 500, `${abandoned} calls abandoned`);
      assert.ok(most > 0, 'no work was seen to outlive its call');
      assert.ok(most <= outlivingBound, `${most} threads at work past their calls`);
      assert.equal(await call(app.url, 'derive', { memory: '1024', passes: '1' }), 'ok 64');
      assertAlive(app);
    } finally {
      await app.stop();
    }
  });

  test("a proxy on this machine never receives a gene's request for the app's own address", async () => {
    const proxied = [];
    const proxy = http.createServer((req, res) => {
      proxied.push(`${req.method} ${req.url}`);
      res.end('from the proxy');
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    const proxyURL = `http://127.0.0.1:${proxy.address().port}`;
    const home = tempHome();
    const env = { ...appEnv(home), http_proxy: proxyURL, HTTP_PROXY: proxyURL };
    delete env.no_proxy;
    delete env.NO_PROXY;
    const app = await startWith(['net'], 'fetch', { home, env });
    try {
      for (const host of ['127.0.0.1', 'localhost', '127.0.0.2', '[::1]']) {
        const fetched = await call(app.url, 'fetch', { url: `http://${host}:${app.port}/mcp`, method: 'POST', body: '{}' });
        assert.ok(fetched.startsWith('0|'), `${host}: ${fetched}`);
      }
      assert.deepEqual(proxied, []);
      assertAlive(app);
    } finally {
      proxy.close();
      await app.stop();
    }
  });

  test('folder reads under a low open-file limit fail alone when no descriptor is left, and the app serves on', async (t) => {
    const app = await startWith(['hostile'], 'list', { fileLimit: 512 });
    try {
      assert.equal(await call(app.url, 'fill', { path: 'many', count: '4000' }), 'ok 4000');
      const answers = [];
      // 64 callers at once, each listing the folder a few times.
      await Promise.all(
        Array.from({ length: 64 }, async () => {
          const client = await connectHttp(app.url);
          for (let i = 0; i < 4; i++) {
            const result = await client.callTool({ name: 'list', arguments: { path: 'many' } });
            answers.push(JSON.parse(result.content[0].text).data);
          }
          await client.close();
        }),
      );
      const refused = answers.filter((a) => a === 'error nothing listed').length;
      t.diagnostic(`${refused} of ${answers.length} listings found no descriptor`);
      for (const answer of answers) assert.match(answer, /^(ok \d+|error nothing listed)$/);
      assert.ok(answers.some((a) => a.startsWith('ok ')));
      assertAlive(app);
      // The descriptors come back as the callers' connections close.
      let after = '';
      for (let i = 0; i < 40 && !/^ok \d+$/.test(after); i++) {
        if (i > 0) await new Promise((r) => setTimeout(r, 250));
        after = await call(app.url, 'list', { path: 'many' });
      }
      assert.match(after, /^ok \d+$/);
    } finally {
      await app.stop();
    }
  });
});
