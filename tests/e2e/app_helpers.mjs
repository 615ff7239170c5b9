// Starts the built orlune binary with a home folder of its own and waits until its MCP
// server "Default" accepts connections. The caller provides the display (xvfb-run).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const orluneBinary = process.env.ORLUNE_BIN ?? path.join(root, 'build/src/cmd/orlune/orlune');

export function tempHome() {
  return mkdtempSync(path.join(os.tmpdir(), 'orlune-e2e-'));
}

// The environment of an app whose folders all lie below `home`.
export function appEnv(home) {
  const env = { ...process.env, HOME: home };
  for (const name of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'USERPROFILE']) delete env[name];
  return env;
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export async function portIsFree(port, host = '127.0.0.1') {
  const server = net.createServer();
  return new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, host, () => server.close(() => resolve(true)));
  });
}

function tryConnect(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Runs orlune with `args`; resolves once host:port accepts connections. `fileLimit` starts it
// with that many open files allowed (soft and hard limit).
export async function startApp({ args = [], host = '127.0.0.1', port, home = tempHome(), fileLimit } = {}) {
  const [command, argv] = fileLimit
    ? ['sh', ['-c', `ulimit -n ${fileLimit} && exec "$0" "$@"`, orluneBinary, ...args]]
    : [orluneBinary, args];
  const proc = spawn(command, argv, { env: appEnv(home), stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  const app = {
    proc,
    home,
    url: `http://${host}:${port}/mcp`,
    output: () => output,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
  // Waits for the listener, not for a time: each try is one connection attempt.
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`orlune exited with ${proc.exitCode}:\n${output}`);
    if (await tryConnect(host, port)) return app;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

export function newClient() {
  return new Client({ name: 'orlune-app-e2e', version: '1.0.0' }, { capabilities: {} });
}

export async function connectHttp(url) {
  const client = newClient();
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  return client;
}

export async function connectSse(url) {
  const client = newClient();
  await client.connect(new SSEClientTransport(new URL(`${url}/sse`)));
  return client;
}

// Runs orlune with `args` and `env` (an app environment, appEnv(home) by default) and
// resolves at once; `line(regex)` waits for an output line that matches, `running()` tells
// whether it still runs.
export function spawnApp({ args = [], home = tempHome(), env = appEnv(home) } = {}) {
  const proc = spawn(orluneBinary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const waiting = [];
  const take = (d) => {
    output += d;
    for (const w of waiting.splice(0)) {
      const m = output.split('\n').map((l) => l.match(w.regex)).find(Boolean);
      if (m) w.resolve(m);
      else waiting.push(w);
    }
  };
  proc.stdout.on('data', take);
  proc.stderr.on('data', take);
  const exited = new Promise((resolve) => proc.once('exit', (code) => resolve(code)));
  exited.then(() => {
    for (const w of waiting.splice(0)) w.reject(new Error(`orlune exited before a line matched ${w.regex}:\n${output}`));
  });
  return {
    proc,
    home,
    output: () => output,
    running: () => proc.exitCode === null && proc.signalCode === null,
    line(regex) {
      const m = output.split('\n').map((l) => l.match(regex)).find(Boolean);
      if (m) return Promise.resolve(m);
      if (proc.exitCode !== null || proc.signalCode !== null) {
        return Promise.reject(new Error(`orlune has ended; no line matched ${regex}:\n${output}`));
      }
      return new Promise((resolve, reject) => waiting.push({ regex, resolve, reject }));
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}
