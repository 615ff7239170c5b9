// The memory the app keeps after load storms: the orlune binary on a home of its own, with the
// test genes "net" and "hostile", takes ROUNDS storms one after another. In each, SESSIONS MCP
// sessions at once (the official TypeScript SDK client over streamable HTTP) each run CALLS
// times: a websocket exchange with an echo server on 127.0.0.1, a SQL query building 20 000
// rows, a document converted to Markdown (an Office text, a spreadsheet and a PDF, in turn) and
// an Argon2id key derivation (16 MiB, 2 passes); then each session ends. After each round the
// app is left alone until the threads the storm added have ended and its resident memory
// settles, and its resident and private memory are printed. What it keeps must not grow round over round; the script exits 1 when the last
// round keeps more than GROWTH_MIB above the first.
//   node bench/load_storm.mjs [build dir] [rounds] [sessions] [calls]   (default: build, 3, 64, 4)
// Needs orlune, make_gene_file and the genes (scripts/build-genes <build dir>); the caller
// provides the display (bench/load_storm.sh starts one).
import { copyFileSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { MiB, memoryFigure, memoryOf, settled } from './app_memory.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const ROUNDS = Number(process.argv[3] ?? 3);
const SESSIONS = Number(process.argv[4] ?? 64);
const CALLS = Number(process.argv[5] ?? 4);
const GROWTH_MIB = Number(process.env.GROWTH_MIB ?? 32);

process.env.ORLUNE_BIN ??= path.join(build, 'src/cmd/orlune/orlune');
process.env.ORLUNE_GENES_DIR ??= path.join(build, 'genes');
const { connectHttp, tempHome, withOutput } = await import('../tests/e2e/app_helpers.mjs');
const { startWithGenes } = await import('../tests/e2e/gene_files.mjs');
const { acceptWebSocket, onClientFrames, serverFrame } = await import('../tests/e2e/websocket_peer.mjs');

const DOCUMENTS = ['office.docx', 'sample.xlsx', 'columns-narrow.pdf'];
const SQL =
  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 20000) SELECT x, printf('%0100d', x) FROM c";

// Echoes text and binary frames and answers a close.
async function startEcho() {
  const server = http.createServer((req, res) => res.end());
  server.on('upgrade', (req, socket) => {
    acceptWebSocket(req, socket);
    socket.on('error', () => {});
    onClientFrames(socket, (op, payload) => {
      if (op === 8) socket.end(serverFrame(8, payload.subarray(0, 2)));
      else if (op === 1 || op === 2) socket.write(serverFrame(op, payload));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `ws://127.0.0.1:${server.address().port}/`, stop: () => new Promise((resolve) => server.close(resolve)) };
}

// One session's work; every answer is checked, so a storm that failed is not measured.
async function session(url, echo, index) {
  const client = await connectHttp(url);
  const call = async (name, args, expect) => {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
    const answer = JSON.parse(result.content[0].text);
    if (!answer.success || !expect.test(answer.data)) throw new Error(`${name}: ${JSON.stringify(answer).slice(0, 300)}`);
  };
  try {
    for (let i = 0; i < CALLS; i++) {
      const text = `message ${index}.${i} `.repeat(200);
      await call('websocket', { steps: `connect ${echo}\nsend ${text}\nrecv 5000\nclose 1000 done` }, /^wsp_\S+\n1\n\{"type":1,"data":"message /);
      await call('sql', { query: SQL }, /^ok 20000$/);
      await call('convert', { path: DOCUMENTS[(index + i) % DOCUMENTS.length] }, /^ok \d+$/);
      await call('derive', { memory: '16384', passes: '2' }, /^ok 64$/);
    }
  } finally {
    await client.transport.terminateSession().catch(() => {});
    await client.close();
  }
}

const home = tempHome();
const space = path.join(home, 'Documents', 'Orlune', 'Data', 'Gene', 'hostile');
mkdirSync(space, { recursive: true });
for (const name of DOCUMENTS) copyFileSync(path.join(root, 'src/docreader/testdata', name), path.join(space, name));
const echo = await startEcho();
const app = await startWithGenes(build, ['hostile', 'net'], 'websocket', { home });
let failed = false;
try {
  await withOutput(app, async () => {
    const client = await connectHttp(app.url);
    await client.close();
    const pid = app.proc.pid;
    console.log(`started:     ${memoryFigure(await settled(pid, false))}`);
    const kept = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const t0 = performance.now();
      await Promise.all(Array.from({ length: SESSIONS }, (_, i) => session(app.url, echo.url, i)));
      const seconds = (performance.now() - t0) / 1000;
      const m = await settled(pid);
      kept.push(m);
      console.log(`round ${round}:     ${memoryFigure(m)}  (${SESSIONS} sessions x ${CALLS} x 4 calls in ${seconds.toFixed(1)} s)`);
    }
    const growth = (kept.at(-1).rss - kept[0].rss) / MiB;
    console.log(`last round against the first: ${growth >= 0 ? '+' : ''}${growth.toFixed(1)} MiB resident`);
    failed = growth > GROWTH_MIB;
  });
} finally {
  await app.stop();
  await echo.stop();
}
process.exit(failed ? 1 : 0);
