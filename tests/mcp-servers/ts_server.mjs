// An MCP server written with the official TypeScript SDK, for the tests of our MCP client.
//
//   node ts_server.mjs          serves one session over standard input and output
//   node ts_server.mjs --http   serves streamable HTTP on 127.0.0.1 at a free port and prints
//                               "listening <port>" on its first line; under /broken/<mode>
//                               it answers every POST wrongly (see broken()), and under
//                               /status/<code> it refuses every POST with that status
//   --http --resumable          the same with the SDK's in-memory event store, as servers that
//                               keep resumable streams run: every POST stream opens with a
//                               priming event (an id and empty data)
//   --grow                      adds the tool grow ({name}), which adds a tool of that name to
//                               the caller's session while it is connected
//
// Tools: t01..t07 (plain, so the listing spans pages of three), echo_meta (answers the
// request's _meta), fails (answers with isError), pid (this process's id), big (answers with
// a text of `mib` MiB, one event on the POST stream), hang (never
// answers; with a progress token it first sends one progress notice), stepper (a task whose status message moves one step on every tasks/get and that
// completes after three), hang_task (a task that never ends), received (what this server
// was sent: the tasks/cancel requests by task id), session (the caller's session id),
// close_stream (closes the POST stream of its own call when the server can resume it, and
// answers later), forget_session (the next `times` requests that carry a session id are
// answered 404, their session dropped, as a server that restarted would; the next
// `refuse_new` handshakes are refused with 503).
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import * as z from 'zod/v4';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { InMemoryTaskStore } from '@modelcontextprotocol/sdk/experimental/tasks/stores/in-memory.js';
import { InMemoryEventStore } from '@modelcontextprotocol/sdk/examples/shared/inMemoryEventStore.js';

const PAGE = 3;
// Shared by every session of this process, so `received` sees cancels of any session.
const cancels = {};
const steps = new Map();
let forgetNext = 0;
let refuseNew = 0;

function text(value) {
  return { content: [{ type: 'text', text: typeof value === 'string' ? value : JSON.stringify(value) }] };
}

// Puts `wrap` around a request handler the SDK installed.
function around(server, method, wrap) {
  const handlers = server.server._requestHandlers;
  const inner = handlers.get(method);
  handlers.set(method, (request, extra) => wrap(request, extra, inner));
}

function makeServer() {
  const taskStore = new InMemoryTaskStore();
  const server = new McpServer(
    { name: 'ts-test-server', version: '1.0.0' },
    {
      capabilities: { tasks: { requests: { tools: { call: {} } }, cancel: {}, list: {} } },
      taskStore,
    },
  );
  for (let i = 1; i <= 7; i++) {
    const name = `t0${i}`;
    server.registerTool(name, { description: `plain tool ${i}`, inputSchema: { x: z.string().optional() } },
      async () => text(name));
  }
  server.registerTool('echo_meta', { description: 'answers the _meta it got' },
    async (extra) => text(extra._meta ?? null));
  server.registerTool('fails', { description: 'reports a failure' },
    async () => ({ ...text('it went wrong'), isError: true }));
  server.registerTool('pid', { description: 'process id' }, async () => text(String(process.pid)));
  server.registerTool('big', { description: 'answers with a text of `mib` MiB', inputSchema: { mib: z.number() } },
    async ({ mib }) => text('x'.repeat(Math.round(mib * 1048576))));
  // Tells the client it has started (a progress notice when asked for one), then hangs.
  server.registerTool('hang', { description: 'never answers' }, async (extra) => {
    const token = extra._meta?.progressToken;
    if (token !== undefined) {
      await extra.sendNotification({ method: 'notifications/progress', params: { progressToken: token, progress: 1 } });
    }
    return new Promise(() => {});
  });
  server.registerTool('received', { description: 'what this server was sent' },
    async () => text({ cancels }));
  server.registerTool('session', { description: "the caller's session id" },
    async (extra) => text(extra.sessionId ?? ''));
  // Without an event store the SDK offers no closeSSEStream, and the call simply answers.
  server.registerTool('close_stream', { description: 'closes the stream of its own call' },
    async (extra) => {
      extra.closeSSEStream?.();
      await new Promise((resolve) => setTimeout(resolve, 100));
      return text('answered after the stream was closed');
    });
  server.registerTool('forget_session', {
    description: 'answers the next requests of a session with 404',
    inputSchema: { times: z.number(), refuse_new: z.number().optional() },
  }, async ({ times, refuse_new }) => {
    forgetNext = times;
    refuseNew = refuse_new ?? 0;
    return text('forgetting');
  });

  // Adds a tool to this session's server while it is connected; the SDK announces
  // notifications/tools/list_changed (over HTTP only where a GET stream is open).
  if (process.argv.includes('--grow')) {
    server.registerTool('grow', { description: 'adds a tool', inputSchema: { name: z.string() } },
      async ({ name }) => {
        server.registerTool(name, { description: 'added while connected' }, async () => text(name));
        return text(`added ${name}`);
      });
  }

  server.experimental.tasks.registerToolTask('stepper', {
    description: 'moves one step per status query',
    inputSchema: { label: z.string() },
    execution: { taskSupport: 'required' },
  }, {
    async createTask({ label }, extra) {
      const task = await extra.taskStore.createTask({ ttl: 60000, pollInterval: 1 });
      steps.set(task.taskId, { step: 0, label, meta: extra._meta ?? null });
      return { task };
    },
    async getTask(_args, extra) { return extra.taskStore.getTask(extra.taskId); },
    async getTaskResult(_args, extra) { return extra.taskStore.getTaskResult(extra.taskId); },
  });
  server.experimental.tasks.registerToolTask('hang_task', {
    description: 'a task that never ends',
    execution: { taskSupport: 'optional' },
  }, {
    async createTask(extra) {
      const task = await extra.taskStore.createTask({ ttl: 60000, pollInterval: 1 });
      return { task };
    },
    async getTask(_args, extra) { return extra.taskStore.getTask(extra.taskId); },
    async getTaskResult(_args, extra) { return extra.taskStore.getTaskResult(extra.taskId); },
  });

  // Pages of three, so that a client must follow the cursors.
  around(server, 'tools/list', async (request, extra, inner) => {
    const all = (await inner(request, extra)).tools;
    const start = Number(request.params?.cursor ?? 0);
    const page = { tools: all.slice(start, start + PAGE) };
    if (start + PAGE < all.length) page.nextCursor = String(start + PAGE);
    return page;
  });
  // A stepper task moves on with every status query: deterministic progress, no clocks.
  around(server, 'tasks/get', async (request, extra, inner) => {
    const id = request.params.taskId;
    const s = steps.get(id);
    if (s && s.step < 3) {
      s.step++;
      if (s.step < 3) {
        await taskStore.updateTaskStatus(id, 'working', `step ${s.step} of ${s.label}`, extra.sessionId);
      } else {
        await taskStore.storeTaskResult(id, 'completed', text({ done: s.label, meta: s.meta }), extra.sessionId);
      }
    }
    return inner(request, extra);
  });
  around(server, 'tasks/cancel', async (request, extra, inner) => {
    const id = request.params.taskId;
    cancels[id] = (cancels[id] ?? 0) + 1;
    return inner(request, extra);
  });
  return server;
}

// Endpoints that answer every POST wrongly, one way each.
function broken(mode, res) {
  const partial = 'data: {"jsonrpc":"2.0","id":1,"resu';
  switch (mode) {
    case 'malformed-json':
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"jsonrpc": oops');
    case 'malformed-event':
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      return res.end('event: message\ndata: {oops\n\n');
    case 'cut-short':
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(partial);
      return setImmediate(() => res.socket.destroy());
    case 'no-answer':
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      return res.end(': nothing to say\n\n');
    case 'silent':
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      return res.flushHeaders();
    default:
      return res.writeHead(500).end('unknown mode');
  }
}

// Refusals as servers and the proxies before them send them: an OAuth resource server's 401,
// a plain 403, a 429 with Retry-After, a 503 from a proxy.
function refuse(code, res) {
  switch (code) {
    case '401':
      return res.writeHead(401, {
        'Content-Type': 'application/json',
        'WWW-Authenticate': 'Bearer error="invalid_token"',
      }).end(JSON.stringify({ error: 'invalid_token', error_description: 'The access token expired' }));
    case '429':
      return res.writeHead(429, { 'Retry-After': '30', 'Content-Type': 'text/plain' })
        .end('Too many requests\nslow down');
    case '503':
      return res.writeHead(503, { 'Content-Type': 'text/html' })
        .end('<html><body>Service Unavailable</body></html>\n');
    case '403':
      // A terminal escape in the body must not reach a log.
      return res.writeHead(403, { 'Content-Type': 'text/plain' }).end('refused \x1b[31mwith\x1b[0m 403');
    default:
      return res.writeHead(Number(code), { 'Content-Type': 'text/plain' }).end(`refused with ${code}`);
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// The SDK's own answer for a session it does not know.
function sessionNotFound(res) {
  res.writeHead(404, { 'Content-Type': 'application/json' }).end(JSON.stringify({
    jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null,
  }));
}

if (process.argv.includes('--http')) {
  const resumable = process.argv.includes('--resumable');
  const sessions = new Map();
  const httpServer = http.createServer(async (req, res) => {
    if (req.url.startsWith('/broken/')) return broken(req.url.slice(8), res);
    if (req.url.startsWith('/status/')) return refuse(req.url.slice(8), res);
    let body;
    if (req.method === 'POST') {
      const raw = await readBody(req);
      try { body = JSON.parse(raw); } catch { body = raw; }
    }
    const id = req.headers['mcp-session-id'];
    let transport = id ? sessions.get(id) : undefined;
    if (transport && forgetNext > 0 && body?.method !== undefined && body?.id !== undefined) {
      // Dropped before the close is awaited, so that requests arriving meanwhile get 404 too.
      forgetNext--;
      sessions.delete(id);
      await transport.close();
      transport = undefined;
    }
    if (id && !transport) return sessionNotFound(res);
    if (!id && refuseNew > 0 && body?.method === 'initialize') {
      refuseNew--;
      return refuse('503', res);
    }
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        onsessioninitialized: (sid) => sessions.set(sid, transport),
        eventStore: resumable ? new InMemoryEventStore() : undefined,
      });
      transport.onclose = () => sessions.delete(transport.sessionId);
      await makeServer().connect(transport);
    }
    await transport.handleRequest(req, res, body);
  });
  httpServer.listen(0, '127.0.0.1', () => {
    process.stdout.write(`listening ${httpServer.address().port}\n`);
  });
} else {
  await makeServer().connect(new StdioServerTransport());
}
