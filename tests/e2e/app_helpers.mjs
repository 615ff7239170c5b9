// Starts the built orlune binary with a home folder of its own and waits until its MCP
// server "Default" accepts connections. The caller provides the display (xvfb-run).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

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

export async function portIsFree(port, host = '127.0.0.1') {
  const server = net.createServer();
  return new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(port, host, () => server.close(() => resolve(true)));
  });
}

// Runs orlune with `args` and resolves once "Default" listens, with `url` its MCP endpoint
// as the app's own start-up line gives it. Without a run address among `args` the app
// listens on a port the system picks (127.0.0.1:0): a port chosen beforehand could be
// taken by any outgoing connection before the app binds it. `fileLimit` starts it with
// that many open files allowed (soft and hard limit).
export async function startApp({ args = [], home = tempHome(), env = appEnv(home), fileLimit } = {}) {
  const addressed = args.some((arg) => /^--?run-address(=|$)/.test(arg));
  const app = spawnApp({ args: addressed ? args : [...args, '--run-address', '127.0.0.1:0'], home, env, fileLimit });
  const [line, url] = await app.line(/^orlune: MCP server "Default" (?:serves .* at (\S+)|is not running.*)$/);
  if (!url) {
    await app.stop();
    throw new Error(`"Default" did not start: ${line}\n${app.output()}`);
  }
  app.url = url.replace(/\/sse$/, '');
  app.port = Number(new URL(url).port);
  return app;
}

// Runs `body(app)` and, when it fails, adds the app's output to the error, so a failure
// in CI shows what the app said.
export async function withOutput(app, body) {
  try {
    return await body(app);
  } catch (error) {
    error.message += `\n--- orlune said:\n${app.output()}`;
    throw error;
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

// Lists the tools of `client` until `ready(tools)` holds, listing again each time the server
// announces tools/list_changed (as it does when a gene file's tools join), and returns them.
export async function toolsWhen(client, ready) {
  let changed = () => {};
  client.setNotificationHandler(ToolListChangedNotificationSchema, () => changed());
  for (;;) {
    const next = new Promise((resolve) => (changed = resolve));
    const { tools } = await client.listTools();
    if (ready(tools)) return tools;
    await next;
  }
}

export async function connectSse(url) {
  const client = newClient();
  await client.connect(new SSEClientTransport(new URL(`${url}/sse`)));
  return client;
}

// Ends what is left of the process group `pid` led: helpers outlive the app for a while and
// would go on writing into a home being removed. Waits until none of them runs; a killed
// helper may stay a zombie until the system reaps it, which writes nothing.
async function endGroup(pid) {
  const running = () =>
    readdirSync('/proc').some((entry) => {
      if (!/^\d+$/.test(entry)) return false;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const [state, , group] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return Number(group) === pid && state !== 'Z' && state !== 'X';
      } catch {
        return false; // ended while being read
      }
    });
  if (!running()) return;
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    return; // the group ended meanwhile
  }
  for (let waited = 0; running() && waited < 5000; waited += 20) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Runs orlune with `args` and `env` (an app environment, appEnv(home) by default) and
// resolves at once (`fileLimit` as for startApp); `line(regex)` waits for an output line
// that matches, `running()` tells whether it still runs.
export function spawnApp({ args = [], home = tempHome(), env = appEnv(home), fileLimit } = {}) {
  const [command, argv] = fileLimit
    ? ['sh', ['-c', `ulimit -n ${fileLimit} && exec "$0" "$@"`, orluneBinary, ...args]]
    : [orluneBinary, args];
  // A process group of its own: the web engine's helper processes, which write into the
  // home, are in it and can be ended with the app.
  const proc = spawn(command, argv, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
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
      await endGroup(proc.pid);
      // A file a helper wrote as it ended can still make one pass find a folder not empty.
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 });
    },
  };
}
