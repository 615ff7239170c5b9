// Gene items on a server filled from the registries, driven by the official TypeScript SDK
// client: tools with their schemas and the {"success","result","data"} answer, the
// parameter-violation payloads, task progress, prompts, resource templates, the session id
// a remote client cannot forge, and a server filled through a name filter; first with
// stand-in genes, then with the gene project template registered as the gene loader does.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { CallToolResultSchema } from '@modelcontextprotocol/sdk/types.js';

import { connectHttp, startServer } from './mcp_helpers.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const binary =
  process.env.MCP_ITEMS_TEST_SERVER ??
  path.join(root, 'build/src/mcpservermanager/itemserver/mcp_items_test_server');

// The address as a URL, so that the server reduces it to host:port itself.
const startItemsServer = (args = []) =>
  startServer(['--address', 'http://127.0.0.1:0/mcp', ...args], binary);

const templateGene =
  process.env.MCP_ITEMS_TEMPLATE_GENE ?? path.join(root, 'build/genes/template.wasm');

const answer = (result) => JSON.parse(result.content[0].text);

// Runs a task tool with a progress token to its end: the stream's messages, and the
// progress reports once `count` of them have come (progress travels on the session's own
// stream, which may deliver after the result).
async function runTask(client, name, args, count) {
  const progress = [];
  let allSeen;
  const allProgress = new Promise((resolve) => (allSeen = resolve));
  const messages = [];
  for await (const message of client.experimental.tasks.callToolStream(
    { name, arguments: args },
    CallToolResultSchema,
    {
      task: { ttl: 60000 },
      onprogress: (p) => {
        progress.push(p);
        if (progress.length === count) allSeen();
      },
    },
  )) {
    messages.push(message);
  }
  const finished = messages.at(-1);
  assert.equal(messages[0].type, 'taskCreated');
  assert.equal(finished.type, 'result', JSON.stringify(finished));
  await allProgress;
  return { result: finished.result, progress: progress.map((p) => [p.progress, p.total, p.message]) };
}

const typingStatus = 'string-only validation active (numeric/boolean/object strict typing deferred)';
const echoSchema = [
  { name: 'text', required: true, type: 'string', maxLength: 10 },
  { name: 'mode', required: false, type: 'string', enum: ['fast', 'slow'], default: 'fast' },
  { name: 'code', required: false, type: 'string', minLength: 3, pattern: '^[A-Z]+$' },
  { name: 'count', required: false, type: 'string' },
];

function refusal(violations, corrected, tool = 'echo', schema = echoSchema) {
  return {
    success: false,
    result: `Invalid arguments for tool ${tool}. Fix fields and retry the same tool call.`,
    data: '',
    error_code: 'invalid_tool_arguments',
    retryable: true,
    tool_name: tool,
    violations,
    expected_schema: schema,
    corrected_example: corrected,
    instruction_to_model: 'Call the same tool again with corrected JSON arguments only.',
    validation_layer: 'pre_wasm_handler',
    argument_typing_status: typingStatus,
  };
}

describe('a server filled with every registry item', () => {
  let server;
  let client;
  let transport;
  before(async () => {
    server = await startItemsServer();
    ({ client, transport } = await connectHttp(server));
  });
  after(async () => {
    await transport.terminateSession();
    await client.close();
    await server.stop();
  });

  test('lists the tools with their input schemas, annotations and icons', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), ['clock', 'countdown', 'echo', 'fail', 'whoami']);
    const echo = tools.find((t) => t.name === 'echo');
    assert.deepEqual(echo.inputSchema, {
      type: 'object',
      properties: {
        text: { type: 'string', description: 'what to echo', maxLength: 10 },
        mode: { type: 'string', description: 'how fast', enum: ['fast', 'slow'], default: 'fast' },
        code: { type: 'string', description: 'three capitals', minLength: 3, pattern: '^[A-Z]+$' },
        count: { type: 'number', description: 'one to ten', minimum: 1, maximum: 10 },
      },
      required: ['text'],
    });
    assert.deepEqual(echo.annotations, {
      title: 'Echo', readOnlyHint: true, destructiveHint: false, idempotentHint: false, openWorldHint: false,
    });
    assert.equal(echo.execution.taskSupport, 'forbidden');
    assert.match(echo.icons[0].src, /^data:image\/png;base64,iVBORw0KGgo/);
    assert.deepEqual(echo.icons[0].sizes, ['48x48']);
    assert.equal(tools.find((t) => t.name === 'countdown').execution.taskSupport, 'required');
  });

  test('a call answers the triple, with defaults filled and numbers as text', async () => {
    const result = await client.callTool({ name: 'echo', arguments: { text: 'hi', count: 1000000 } });
    assert.equal(result.isError ?? false, false);
    assert.deepEqual(answer(result), {
      success: true,
      result: 'echoed',
      data: JSON.stringify({ code: '', count: '1e+06', mode: 'fast', text: 'hi' }),
    });
    const failed = await client.callTool({ name: 'fail', arguments: {} });
    assert.equal(failed.isError, true);
    assert.deepEqual(answer(failed), { success: false, result: 'cannot do that', data: 'partial' });
    const builtin = await client.callTool({ name: 'clock', arguments: { a: 1 } });
    assert.deepEqual(answer(builtin), { success: true, result: 'ok', data: 'tick {"a":1}' });
  });

  test('violations answer the payload that says how to call again', async () => {
    const unknown = 'parameter is not declared for this tool; remove it';
    const rows = [
      ['unknown parameter', { text: 'hi', colour: 'red' },
        [{ field: 'colour', issue: 'unknown_parameter', expected: unknown, provided: 'red' }],
        { text: 'hi', mode: 'fast' }],
      ['missing required', {},
        [{ field: 'text', issue: 'required', expected: 'non-empty value is required', provided: '' }],
        { text: '<text>', mode: 'fast' }],
      ['enum', { text: 'hi', mode: 'Fast' },
        [{ field: 'mode', issue: 'enum', expected: 'one of: fast, slow', provided: 'Fast' }],
        { text: 'hi', mode: 'Fast' }],
      ['length', { text: 'far too long a text' },
        [{ field: 'text', issue: 'max_length', expected: 'length <= 10', provided: 'far too long a text' }],
        { text: 'far too long a text', mode: 'fast' }],
      ['pattern and length', { text: 'hi', code: 'ab' },
        [{ field: 'code', issue: 'min_length', expected: 'length >= 3', provided: 'ab' },
          { field: 'code', issue: 'regex', expected: 'must match regex: ^[A-Z]+$', provided: 'ab' }],
        { text: 'hi', mode: 'fast', code: 'ab' }],
    ];
    for (const [what, args, violations, corrected] of rows) {
      const result = await client.callTool({ name: 'echo', arguments: args });
      assert.equal(result.isError, true, what);
      assert.deepEqual(answer(result), refusal(violations, corrected), what);
    }
    // Number ranges are announced in the schema but not checked: the value reaches the gene.
    const range = await client.callTool({ name: 'echo', arguments: { text: 'hi', count: 99 } });
    assert.equal(range.isError ?? false, false);
    assert.equal(JSON.parse(answer(range).data).count, '99');
  });

  test('a task with a progress token gets notifications/progress', async () => {
    const { result, progress } = await runTask(client, 'countdown', { steps: 3 }, 3);
    assert.deepEqual(answer(result), { success: true, result: 'counted down', data: '3' });
    assert.deepEqual(progress, [[1 / 3, 1, 'step 1'], [2 / 3, 1, 'step 2'], [1, 1, 'step 3']]);
  });

  test('getPrompt and readResource on a template URI return the gene data', async () => {
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts[0].arguments, [
      { name: 'topic', description: 'what about', required: true },
      { name: 'style', description: 'how', required: true },
    ]);
    const prompt = await client.getPrompt({ name: 'summarize', arguments: { topic: 'bees' } });
    assert.deepEqual(prompt.messages, [
      { role: 'user', content: { type: 'text', text: 'Summarize bees in a short style.' } },
    ]);
    await assert.rejects(
      client.getPrompt({ name: 'summarize', arguments: { topic: 'bees', colour: 'red' } }),
      /invalid arguments for prompt summarize: .*"unknown_parameter"/,
    );

    const { resourceTemplates } = await client.listResourceTemplates();
    assert.deepEqual(resourceTemplates.map((t) => t.uriTemplate), ['notes://{topic}']);
    assert.deepEqual((await client.listResources()).resources, []);
    const read = await client.readResource({ uri: 'notes://bees' });
    assert.deepEqual(read.contents, [{
      uri: 'notes://bees', mimeType: 'application/json', text: JSON.stringify({ topic: 'bees', uri: 'notes://bees' }),
    }]);
  });

  test('a remote client cannot name another session or lift the URL policy', async () => {
    const result = await client.callTool({
      name: 'whoami',
      arguments: {},
      _meta: { session_id: 'another-session', permissions: { approval_policy: 'allow_all' }, settings_variant: 'work' },
    });
    assert.deepEqual(JSON.parse(answer(result).data), {
      session_id: transport.sessionId,
      settings_variant: 'work',
    });
  });
});

describe('a server filled through a tool filter', () => {
  test('offers exactly the filtered tools plus every task', async () => {
    const server = await startItemsServer(['--tools', 'echo,clock,nonexistent', '--prompts', 'none', '--resources', 'none']);
    try {
      const { client, transport } = await connectHttp(server);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name).sort(), ['clock', 'countdown', 'echo']);
      assert.deepEqual((await client.listPrompts()).prompts, []);
      assert.deepEqual((await client.listResourceTemplates()).resourceTemplates, []);
      await transport.terminateSession();
      await client.close();
    } finally {
      await server.stop();
    }
  });
});

describe('the gene project template, registered', () => {
  let home;
  let server;
  let client;
  let transport;
  before(async () => {
    // Registration writes the gene file, settings and data space under a home of its own.
    home = mkdtempSync(path.join(tmpdir(), 'orlune-items-'));
    server = await startServer(
      ['--gene', `template=${templateGene}`, '--tools', 'cryptoHashTest', '--prompts', 'orlunePromptX',
        '--resources', 'orluneResource'],
      binary,
      { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
    );
    ({ client, transport } = await connectHttp(server));
  });
  after(async () => {
    await transport.terminateSession();
    await client.close();
    await server.stop();
    rmSync(home, { recursive: true, force: true });
  });

  const hashSchema = {
    type: 'object',
    properties: {
      text: { type: 'string', description: 'Text to hash.' },
      algorithm: {
        type: 'string',
        description: 'md5, sha1, sha256, sha384, sha512, sha3-256 or sha3-512.',
        enum: ['md5', 'sha1', 'sha256', 'sha384', 'sha512', 'sha3-256', 'sha3-512'],
      },
    },
  };

  test('lists the gene tool with its input schema, and every task', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name).sort(), ['countdown', 'cryptoHashTest', 'taskProgressExample']);
    const hash = tools.find((t) => t.name === 'cryptoHashTest');
    assert.deepEqual(hash.inputSchema, hashSchema);
    assert.equal(hash.annotations.title, 'Crypto Hash');
    assert.equal(hash.annotations.readOnlyHint, true);
  });

  // Gene tools answer text only, so they are listed without an output schema: the official
  // client checks every answer of a tool listed with one for structured content, and would
  // refuse these. The call follows a listing, as the client then knows the tool.
  test('a call after the listing runs the gene and answers the triple', async () => {
    const { tools } = await client.listTools();
    assert.ok(tools.every((t) => t.outputSchema === undefined), JSON.stringify(tools));
    const result = await client.callTool({ name: 'cryptoHashTest', arguments: { text: 'abc', algorithm: 'sha256' } });
    assert.equal(result.isError ?? false, false);
    const triple = answer(result);
    assert.deepEqual(Object.keys(triple).sort(), ['data', 'result', 'success']);
    assert.equal(triple.success, true);
    assert.equal(triple.result, 'Hash computed');
    assert.match(triple.data, /^sha256 \(hex\): /);
  });

  test('a value outside the enum is refused before the gene runs', async () => {
    const result = await client.callTool({ name: 'cryptoHashTest', arguments: { algorithm: 'SHA256', colour: 'red' } });
    assert.equal(result.isError, true);
    assert.deepEqual(answer(result), refusal(
      [{ field: 'colour', issue: 'unknown_parameter', expected: 'parameter is not declared for this tool; remove it', provided: 'red' },
        { field: 'algorithm', issue: 'enum', expected: 'one of: md5, sha1, sha256, sha384, sha512, sha3-256, sha3-512', provided: 'SHA256' }],
      { algorithm: 'SHA256' },
      'cryptoHashTest',
      [{ name: 'text', required: false, type: 'string' },
        { name: 'algorithm', required: false, type: 'string', enum: ['md5', 'sha1', 'sha256', 'sha384', 'sha512', 'sha3-256', 'sha3-512'] }],
    ));
  });

  test('the gene task reports progress to a client that asked for it', async () => {
    const { result, progress } = await runTask(client, 'taskProgressExample', { steps: '3' }, 3);
    assert.deepEqual(answer(result), { success: true, result: 'Completed 3 steps', data: 'Completed 3 steps' });
    assert.deepEqual(progress, [
      [1 / 3, 1, 'Processing step 1 of 3'], [2 / 3, 1, 'Processing step 2 of 3'], [1, 1, 'Processing step 3 of 3'],
    ]);
  });

  // The refusal of a getPrompt: invalid params, with a message that carries the payload.
  const promptSchema = [
    { name: 'param 1', required: true, type: 'string', enum: ['option1', 'option2', 'option3'], maxLength: 4294967295 },
    { name: 'param 2', required: false, type: 'string', maxLength: 100 },
    { name: 'param 3', required: true, type: 'string', enum: ['optionA', 'optionB'], maxLength: 75 },
  ];
  const promptPrefix = 'MCP error -32602: invalid arguments for prompt orlunePromptX: ';

  test('getPrompt refuses a missing required or over-long argument before the gene runs', async () => {
    const required = (field) => ({ field, issue: 'required', expected: 'non-empty value is required', provided: '' });
    // Lengths count code points: 101 two-byte characters are too many, 100 are not.
    const long = 'é'.repeat(101);
    const rows = [
      ['missing required', { 'param 1': 'option2' }, [required('param 3')],
        { 'param 1': 'option2', 'param 3': 'optionA' }],
      ['every required missing, a gene default included', {}, [required('param 1'), required('param 3')],
        { 'param 1': 'option1', 'param 3': 'optionA' }],
      ['length', { 'param 1': 'option2', 'param 2': long, 'param 3': 'optionB' },
        [{ field: 'param 2', issue: 'max_length', expected: 'length <= 100', provided: long }],
        { 'param 1': 'option2', 'param 2': long, 'param 3': 'optionB' }],
    ];
    for (const [what, args, violations, corrected] of rows) {
      const error = await client.getPrompt({ name: 'orlunePromptX', arguments: args }).then(
        () => assert.fail(`${what}: the prompt ran`),
        (e) => e,
      );
      assert.equal(error.code, -32602, what);
      assert.ok(error.message.startsWith(promptPrefix), `${what}: ${error.message}`);
      assert.deepEqual(JSON.parse(error.message.slice(promptPrefix.length)), {
        argument_typing_status: typingStatus,
        corrected_example: corrected,
        error_code: 'invalid_prompt_arguments',
        expected_schema: promptSchema,
        instruction_to_model: 'Call the same prompt again with corrected JSON arguments only.',
        prompt_name: 'orlunePromptX',
        retryable: true,
        validation_layer: 'pre_wasm_handler',
        violations,
      }, what);
    }
    const atLimit = 'é'.repeat(100);
    const prompt = await client.getPrompt({
      name: 'orlunePromptX', arguments: { 'param 1': 'option2', 'param 2': atLimit, 'param 3': 'optionB' },
    });
    assert.ok(prompt.messages[0].content.text.includes(`\nKey: param 2, Value: ${atLimit}\n`));
  });

  test('getPrompt and readResource return the gene data', async () => {
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => [p.name, p.arguments.map((a) => [a.name, a.required])]), [
      ['orlunePromptX', [['param 1', true], ['param 2', true], ['param 3', true]]],
    ]);
    const prompt = await client.getPrompt({ name: 'orlunePromptX', arguments: { 'param 1': 'option2', 'param 3': 'optionA' } });
    assert.deepEqual(prompt.messages, [{
      role: 'user',
      content: {
        type: 'text',
        text: 'Write a short, friendly summary of the following choices.\nParameters:\n' +
          'Key: param 1, Value: option2\nKey: param 2, Value: \nKey: param 3, Value: optionA',
      },
    }]);
    await assert.rejects(
      client.getPrompt({ name: 'orlunePromptX', arguments: { 'param 1': 'option9', 'param 3': 'optionA' } }),
      /invalid arguments for prompt orlunePromptX: .*"issue":"enum"/,
    );
    const read = await client.readResource({ uri: 'orlune-resource:///orluneResource' });
    assert.deepEqual(read.contents, [{
      uri: 'orlune-resource:///orluneResource',
      mimeType: 'text/plain',
      text: 'Create a Markdown table of three example people with the columns name, age and city.',
    }]);
  });
});
