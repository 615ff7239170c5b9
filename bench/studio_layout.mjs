// The Studio's "Arrange" of flows without positions, in Node: ELK (what small flows get) and
// the layered layout (what large flows get) on flows of growing size, each the median of
// RUNS runs (the layered layout after one warm-up; ELK in a fresh thread each run, as the
// page meets it). ELK is given at most LIMIT seconds per size; a size past it
// is shown as "> LIMIT s" and the larger ones are left out.
//   node bench/studio_layout.mjs [RUNS] [LIMIT]
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { ELK_OPTIONS, guessSize } from '../frontend/src/pages/studio/layout.js';
import { layered } from '../frontend/src/pages/studio/layered.js';

const runs = Number(process.argv[2] || 5);
const limit = Number(process.argv[3] || 60);
const REACH = 50;

// The shape of the window test's large flows: each block reached from one of the four
// before it, then pairs at most REACH blocks apart up to `count` connections.
function flow(blocks, count) {
  let state = 42n;
  const below = (n) => {
    state = (state * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
    return Number((state >> 33n) % BigInt(n));
  };
  const pairs = new Set();
  for (let i = 1; i < blocks; i++) pairs.add(`${i - 1 - below(Math.min(i, 4))}>${i}`);
  for (let tries = 0; pairs.size < count && tries < 20 * count; tries++) {
    const from = below(blocks - 1);
    pairs.add(`${from}>${Math.min(blocks - 1, from + 1 + below(REACH))}`);
  }
  const links = [...pairs].map((p) => p.split('>').map(Number));
  // Block kinds in turn: 19, 10 and 2 connectors on the longer side.
  const boxes = Array.from({ length: blocks }, (_, i) => guessSize([10, 2, 19][i % 3]));
  return { boxes, links };
}

const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function timed(work) {
  await work();
  const times = [];
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  return median(times);
}

function elkGraph({ boxes, links }) {
  return {
    id: 'root',
    layoutOptions: ELK_OPTIONS,
    children: boxes.map((b, i) => ({ id: `n${i}`, ...b })),
    edges: links.map(([s, t], i) => ({ id: `e${i}`, sources: [`n${s}`], targets: [`n${t}`] })),
  };
}

// One ELK layout in a thread of its own, ended after `limit` seconds: Infinity then.
function elkOnce(graph) {
  const code = `const { parentPort, workerData } = require('node:worker_threads');
    const ELK = require(workerData.elk);
    const start = performance.now();
    new ELK().layout(workerData.graph).then(() => parentPort.postMessage(performance.now() - start));`;
  const elk = fileURLToPath(new URL('../frontend/node_modules/elkjs/lib/elk.bundled.js', import.meta.url));
  const worker = new Worker(code, { eval: true, workerData: { graph, elk } });
  return new Promise((resolve) => {
    const timer = setTimeout(() => worker.terminate().then(() => resolve(Infinity)), limit * 1000);
    worker.once('message', (ms) => {
      clearTimeout(timer);
      worker.terminate().then(() => resolve(ms));
    });
  });
}

const sizes = [[10, 12], [50, 100], [100, 200], [200, 400], [500, 1000], [1000, 10000], [4999, 5500], [5000, 50000]];
console.log(`node ${process.version}, ${runs} runs, load ${(await import('node:os')).loadavg()[0].toFixed(1)}`);
console.log('blocks connections   ELK ms   layered ms');
let elkGaveUp = false;
for (const [blocks, count] of sizes) {
  const f = flow(blocks, count);
  let elk = 'left out';
  if (!elkGaveUp) {
    // Past a few seconds one run tells enough.
    const first = await elkOnce(elkGraph(f));
    const times = [first];
    for (let r = 1; r < runs && first < 5000; r++) times.push(await elkOnce(elkGraph(f)));
    elk = first === Infinity ? `> ${limit} s` : median(times).toFixed(0);
    elkGaveUp = first === Infinity;
  }
  const quick = await timed(() => layered(f.boxes, f.links));
  console.log(`${String(blocks).padStart(6)} ${String(f.links.length).padStart(11)} ${String(elk).padStart(8)} ${quick.toFixed(1).padStart(12)}`);
}
