// What every transport must carry: the handshake, paged listings, calls with progress,
// list changes, prompts, resource templates, and tasks run to their end or cancelled.
import assert from 'node:assert/strict';

import {
  CallToolResultSchema,
  LATEST_PROTOCOL_VERSION,
  ToolListChangedNotificationSchema,
} from '@modelcontextprotocol/sdk/types.js';

async function listAll(list, key) {
  const names = [];
  let cursor;
  let pages = 0;
  do {
    const page = await list(cursor ? { cursor } : undefined);
    names.push(...page[key].map((item) => item.name ?? item.uriTemplate));
    cursor = page.nextCursor;
    pages += 1;
  } while (cursor);
  return { names, pages };
}

export async function runScenario(client, { transportName }) {
  // Handshake: the latest revision the SDK speaks, and the server's capabilities.
  assert.equal(client.getServerVersion().name, 'mcp-test-server');
  const caps = client.getServerCapabilities();
  assert.equal(caps.tools.listChanged, true);
  assert.ok(caps.tasks.requests.tools.call, 'task-augmented tools/call is offered');
  assert.equal(transportName.length > 0, true);
  assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');
  await client.ping();

  // Listings come in pages of two.
  const tools = await listAll((p) => client.listTools(p), 'tools');
  assert.ok(tools.pages >= 3, `tools came in ${tools.pages} pages`);
  assert.deepEqual(
    [...tools.names].sort(),
    ['add_tool', 'echo', 'kv_set', 'remove_tool', 'slow_task', 'stats'],
  );

  // A call, then one with progress notifications.
  const echoed = await client.callTool({ name: 'echo', arguments: { text: 'hello' } });
  assert.deepEqual(echoed.content, [{ type: 'text', text: 'hello' }]);
  // The SDK client drops progress that it reads together with the answer, so the tool
  // works on for a moment after its last report, as a real tool would.
  const progress = [];
  const withProgress = await client.callTool(
    { name: 'echo', arguments: { text: 'tracked', delay_ms: 200 } },
    CallToolResultSchema,
    { onprogress: (p) => progress.push(p) },
  );
  assert.equal(withProgress.content[0].text, 'tracked');
  assert.deepEqual(
    progress.map((p) => [p.progress, p.total, p.message]),
    [[1, 3, 'echo step 1'], [2, 3, 'echo step 2'], [3, 3, 'echo step 3']],
  );

  // Adding a tool at run time reaches the client as tools/list_changed.
  const changed = new Promise((resolve) =>
    client.setNotificationHandler(ToolListChangedNotificationSchema, () => resolve()),
  );
  await client.callTool({ name: 'add_tool', arguments: { name: `added_${transportName}` } });
  await changed;
  const after = await listAll((p) => client.listTools(p), 'tools');
  assert.ok(after.names.includes(`added_${transportName}`));
  const added = await client.callTool({ name: `added_${transportName}`, arguments: { text: 'new' } });
  assert.equal(added.content[0].text, 'new');

  // Prompts and resource templates.
  const prompts = await client.listPrompts();
  assert.equal(prompts.prompts[0].name, 'greeting');
  const prompt = await client.getPrompt({ name: 'greeting', arguments: { name: 'Ada' } });
  assert.equal(prompt.messages[0].content.text, 'Hello, Ada!');
  const templates = await client.listResourceTemplates();
  assert.deepEqual(templates.resourceTemplates.map((t) => t.uriTemplate), ['greeting://{name}']);
  const read = await client.readResource({ uri: 'greeting://Bob' });
  assert.equal(read.contents[0].text, 'Hello, Bob!');
  await assert.rejects(client.readResource({ uri: 'nothing://here' }), /Resource not found/);

  // A task run to its end, with progress on the way.
  const taskProgress = [];
  let firstProgress;
  const progressSeen = new Promise((resolve) => (firstProgress = resolve));
  const messages = [];
  for await (const message of client.experimental.tasks.callToolStream(
    { name: 'slow_task', arguments: { steps: 3, step_ms: 30 } },
    CallToolResultSchema,
    {
      task: { ttl: 60000 },
      onprogress: (p) => {
        taskProgress.push(p);
        firstProgress();
      },
    },
  )) {
    messages.push(message);
  }
  assert.equal(messages[0].type, 'taskCreated');
  const finished = messages.at(-1);
  assert.equal(finished.type, 'result', JSON.stringify(finished));
  assert.equal(finished.result.content[0].text, 'finished 3 steps');
  await progressSeen;
  assert.ok(taskProgress.length >= 1);
  const doneTask = await client.experimental.tasks.getTask(messages[0].task.taskId);
  assert.equal(doneTask.status, 'completed');

  // Another task, cancelled while it works.
  const stream = client.experimental.tasks.callToolStream(
    { name: 'slow_task', arguments: { steps: 100000, step_ms: 50 } },
    CallToolResultSchema,
    { task: {} },
  );
  const created = (await stream.next()).value;
  assert.equal(created.type, 'taskCreated');
  const cancelled = await client.experimental.tasks.cancelTask(created.task.taskId);
  assert.equal(cancelled.status, 'cancelled');
  let last;
  for await (const message of stream) last = message;
  assert.equal(last.type, 'error');
  assert.match(String(last.error.message), /cancelled/);
  const listed = await client.experimental.tasks.listTasks();
  const statuses = Object.fromEntries(listed.tasks.map((t) => [t.taskId, t.status]));
  assert.equal(statuses[created.task.taskId], 'cancelled');
  assert.equal(statuses[messages[0].task.taskId], 'completed');

  // A task-only tool called without a task is refused.
  await assert.rejects(client.callTool({ name: 'slow_task', arguments: {} }), /task/);
}
