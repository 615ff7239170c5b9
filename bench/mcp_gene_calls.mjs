// Gene tool calls per second, median latency, server CPU per call and resident memory: the
// orlune application serving the template gene against an MCP server written with the official
// TypeScript SDK (bench/mcp_echo_peer.mjs, an echo tool), both started here and driven in one run
// by the same native keep-alive loopback client (bench/mcp_load), at 1, 8 and 32 connections (one
// MCP session each, calls one after another on each), after two seconds of calls to warm both up.
// Then 100 000 calls against orlune, with its resident memory after 50 000 and after 100 000. A
// failed call (an HTTP error, a JSON-RPC error or a tool result marked isError) is counted and
// shown, and makes the run exit non-zero.
//   node bench/mcp_gene_calls.mjs [build dir] [seconds per step] [soak calls]   (default: build, 5, 100000)
// Needs the app (orlune), make_gene_file, bench/mcp_load and the genes (scripts/build-genes
// <build dir>); starts Xvfb for the app when DISPLAY is unset.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const seconds = Number(process.argv[3] ?? 5);
const CONNECTIONS = [1, 8, 32];
const SOAK = Number(process.argv[4] ?? 100000);
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// One keep-alive connection with an MCP session of its own, to see when a server is ready.
class Connection {
  constructor(url) {
    this.url = new URL(url);
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    this.session = undefined;
    this.id = 0;
  }

  post(message) {
    const body = JSON.stringify(message);
    const headers = {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      'content-length': Buffer.byteLength(body),
    };
    if (this.session) {
      headers['mcp-session-id'] = this.session;
      headers['mcp-protocol-version'] = '2025-06-18';
    }
    return new Promise((resolve, reject) => {
      const req = http.request(
        { host: this.url.hostname, port: this.url.port, path: this.url.pathname, method: 'POST', headers, agent: this.agent },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  }

  async open() {
    const init = await this.post({
      jsonrpc: '2.0',
      id: ++this.id,
      method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'mcp_gene_calls', version: '1' } },
    });
    if (init.status !== 200) throw new Error(`initialize: ${init.status} ${init.text}`);
    this.session = init.headers['mcp-session-id'];
    await this.post({ jsonrpc: '2.0', method: 'notifications/initialized' });
  }

  async request(method, params) {
    const r = await this.post({ jsonrpc: '2.0', id: ++this.id, method, params });
    if (r.status !== 200 || !r.text.includes('"result"')) throw new Error(`${method}: ${r.status} ${r.text}`);
    return r.text;
  }

  close() {
    this.agent.destroy();
  }
}

async function startXvfb() {
  if (process.env.DISPLAY) return null;
  for (let n = 200 + Math.floor(Math.random() * 500); ; n += 1) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const proc = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    while (!existsSync(`/tmp/.X11-unix/X${n}`)) {
      if (proc.exitCode !== null) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    if (proc.exitCode !== null) continue;
    process.env.DISPLAY = `:${n}`;
    return proc;
  }
}

async function waitForTool(url, tool) {
  for (;;) {
    const c = new Connection(url);
    try {
      await c.open();
      if ((await c.request('tools/list', {})).includes(`"${tool}"`)) return;
    } catch {
      // not listening yet, or "Default" is being rebuilt after the gene load
    } finally {
      c.close();
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function startOrlune() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'orlune-bench-'));
  const genes = path.join(home, 'Documents', 'Orlune', 'Genes');
  mkdirSync(genes, { recursive: true });
  const made = spawnSync(
    path.join(build, 'src/serviceGenes/make_gene_file'),
    [path.join(genes, 'template.orlune.gene'), 'template', 'template'],
    { env: { ...process.env, ORLUNE_GENES_DIR: process.env.ORLUNE_GENES_DIR ?? path.join(build, 'genes') }, encoding: 'utf8' },
  );
  if (made.status !== 0) throw new Error(`make_gene_file: ${made.stderr}`);
  const port = await freePort();
  const env = { ...process.env, HOME: home };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME']) delete env[name];
  // A group of its own: the web engine's helper processes that write into the home are in it.
  const proc = spawn(path.join(build, 'src/cmd/orlune/orlune'), ['--run-address', `127.0.0.1:${port}`], {
    env,
    stdio: 'ignore',
    detached: true,
  });
  const url = `http://127.0.0.1:${port}/mcp`;
  await waitForTool(url, 'cryptoHashTest');
  return {
    name: 'orlune',
    url,
    pid: proc.pid,
    call: { name: 'cryptoHashTest', arguments: { text: 'bench' } },
    stop: async () => {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((resolve) => proc.once('exit', resolve));
        proc.kill('SIGTERM');
        await exited;
      }
      // Helpers that outlived the app would go on writing into the home while it is removed.
      try {
        process.kill(-proc.pid, 'SIGKILL');
      } catch {
        // none left
      }
      // A file a helper wrote as it ended still makes a pass find a folder not empty.
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 });
    },
  };
}

async function startPeer() {
  const port = await freePort();
  const proc = spawn(process.execPath, [path.join(root, 'bench/mcp_echo_peer.mjs'), String(port)], { stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}/mcp`;
  await waitForTool(url, 'echo');
  return {
    name: 'TS SDK peer',
    url,
    pid: proc.pid,
    call: { name: 'echo', arguments: { text: 'bench' } },
    stop: () => {
      proc.kill('SIGTERM');
      return new Promise((resolve) => proc.once('exit', resolve));
    },
  };
}

// Closed loop on `n` connections through bench/mcp_load: for `duration` seconds, or until
// `total` calls are made. Its report carries the server's CPU time and resident memory.
let failed = 0;
async function drive(server, n, { duration, total }) {
  const args = ['--url', server.url, '--tool', server.call.name, '--arguments', JSON.stringify(server.call.arguments)];
  args.push('--connections', String(n), '--pid', String(server.pid));
  args.push(...(duration ? ['--seconds', String(duration)] : ['--calls', String(total)]));
  const proc = spawn(path.join(build, 'bench/mcp_load'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (chunk) => (out += chunk));
  const code = await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', resolve);
  });
  let report;
  try {
    report = JSON.parse(out);
  } catch {
    throw new Error(`mcp_load against ${server.name} exited ${code} without a report`);
  }
  if (report.errors > 0) {
    failed += report.errors;
    console.log(`${server.name}, ${n} connections: ${report.errors} failed calls, the first: ${report.first_error}`);
  }
  return report;
}

const MiB = 2 ** 20;
const xvfb = await startXvfb();
const orlune = await startOrlune();
const peer = await startPeer();
try {
  // Both are measured warm: the app's first calls run on its pool until they show themselves
  // quick, the engines compile their hot code again optimised, and the app's start-up still
  // winds down in the seconds after its first answer. None of that is a call's cost.
  await drive(orlune, 2, { duration: 2 });
  await drive(peer, 2, { duration: 2 });
  for (const n of CONNECTIONS) {
    const o = await drive(orlune, n, { duration: seconds });
    const p = await drive(peer, n, { duration: seconds });
    console.log(
      `${String(n).padStart(2)} connections: orlune ${Math.round(o.calls_per_second)} calls/s, ` +
        `median ${o.latency_ms.median.toFixed(3)} ms, ${o.server_cpu_ms_per_call.toFixed(3)} ms CPU/call | ` +
        `peer ${Math.round(p.calls_per_second)} calls/s, median ${p.latency_ms.median.toFixed(3)} ms, ` +
        `${p.server_cpu_ms_per_call.toFixed(3)} ms CPU/call | ratio ` +
        `${(o.calls_per_second / p.calls_per_second).toFixed(2)}x | client ` +
        `${o.client_cpu_ms_per_call.toFixed(3)}/${p.client_cpu_ms_per_call.toFixed(3)} ms CPU/call`,
    );
  }
  const peerRss = (await drive(peer, 1, { total: 1 })).server_rss_bytes;
  const soak = await drive(orlune, 8, { total: SOAK });
  console.log(`resident: peer ${(peerRss / MiB).toFixed(0)} MiB`);
  console.log(
    `orlune after ${SOAK / 2} calls: ${(soak.server_rss_at_half_bytes / MiB).toFixed(0)} MiB resident; after ${SOAK}: ` +
      `${(soak.server_rss_bytes / MiB).toFixed(0)} MiB (${Math.round(soak.calls_per_second)} calls/s at 8 connections, ` +
      `${soak.server_cpu_ms_per_call.toFixed(3)} ms CPU/call)`,
  );
} finally {
  await orlune.stop();
  await peer.stop();
  if (xvfb) xvfb.kill();
}
if (failed > 0) {
  console.log(`${failed} calls failed`);
  process.exitCode = 1;
}
