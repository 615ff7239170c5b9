import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  canvasOfPayload,
  edgeFilter,
  edgeKind,
  freshEdgeIds,
  handleId,
  handlesOf,
  lacksLayout,
  newNode,
  nodesForService,
  paletteIndex,
  renameNode,
  searchPalette,
  uniqueName,
  withFilter,
} from '../src/pages/studio/canvas.js';
import { offsetOf, toEditorDiagnostics } from '../src/pages/studio/diagnostics.js';
import { controlOf, numberValue } from '../src/pages/studio/fields.js';
import { importFile } from '../src/pages/studio/flowImport.js';
import { boundsOf, drawnPart, viewArea } from '../src/pages/studio/drawnPart.js';
import { arrange, freeSpot, overlaps } from '../src/pages/studio/layout.js';
import { draftOf, fromFileForm, permissionOf } from '../src/pages/studio/permission.js';
import { selectionOf, selectionPatch } from '../src/pages/studio/tools.js';

// Two kinds as the Studio service's palette gives them.
const PALETTE = [
  {
    type: 'llm',
    label: 'LLM',
    display_name: 'LLM Block',
    description: 'Large Language Model block',
    allowed_inputs: [{ handle_id: 'default-connection-20007', label: 'Default Connection', connection_type: 20007 }],
    allowed_outputs: [
      { handle_id: 'default-connection-20007', label: 'Default Connection', connection_type: 20007 },
      { handle_id: 'llm-message-20008', label: 'LLM Message Connection', connection_type: 20008 },
    ],
  },
  {
    type: 'inputBlock',
    label: 'Input',
    display_name: 'Input Channel Block',
    description: 'Entry point that injects external data',
    allowed_outputs: [{ handle_id: 'default-connection-20007', label: 'Default Connection', connection_type: 20007 }],
  },
];
const index = paletteIndex(PALETTE);

describe('studio canvas records', () => {
  test('handle ids follow the service rule', () => {
    const cases = [
      [['A', 'out', { handleId: 'h', label: 'L', connectionType: 20008 }, 3], 'A-out-h'],
      [['A', 'OUT', { handleId: ' ', label: 'L', connectionType: 20008 }, 3], 'A-out-L'],
      [['A', 'in', { handleId: '', label: '', connectionType: 20009 }, 3], 'A-in-20009'],
      [['A', 'x', { handleId: '', label: '', connectionType: 0 }, 3], 'A-in-3'],
      [[' ', 'out', { handleId: 'h' }, 0], 'node-out-h'],
    ];
    for (const [args, want] of cases) assert.equal(handleId(...args), want, JSON.stringify(args));
  });

  test('a node draws the palette connectors of its kind, and an edge takes the kind of its handle', () => {
    const { inputs, outputs } = handlesOf('Ask', PALETTE[0]);
    assert.deepEqual(inputs.map((h) => h.id), ['Ask-in-default-connection-20007']);
    assert.deepEqual(outputs.map((h) => [h.id, h.connectionType]), [
      ['Ask-out-default-connection-20007', 20007],
      ['Ask-out-llm-message-20008', 20008],
    ]);
    const ask = { id: 'Ask', type: 'llm', data: { blockType: 'llm' } };
    assert.equal(edgeKind(index, ask, 'Ask-out-llm-message-20008'), 20008);
    assert.equal(edgeKind(index, ask, 'Other-out-llm-message-20008'), 20007);
  });

  test('every node goes to the service with its palette connectors; the canvas keys stay home', () => {
    const node = { id: 'Ask', type: 'LLM', position: { x: 1.5, y: 2 }, data: { name: 'Ask' }, measured: { width: 9 }, selected: true };
    const [sent] = nodesForService([node], index);
    assert.deepEqual(Object.keys(sent).sort(), ['data', 'id', 'position', 'type']);
    assert.deepEqual(sent.data.allowedOutputs, [
      { handleId: 'default-connection-20007', label: 'Default Connection', connectionType: 20007 },
      { handleId: 'llm-message-20008', label: 'LLM Message Connection', connectionType: 20008 },
    ]);
    assert.equal(sent.data.allowedInputs.length, 1);
    assert.equal(node.data.allowedOutputs, undefined, 'the canvas record is not changed');
    assert.equal(sent.data.description, 'llm node', 'the description the service would give it');
    const [prompted, described] = nodesForService([
      { id: 'a', type: 'x', position: { x: 0, y: 0 }, data: { blockType: 'inputBlock', prompt: 'Ask' } },
      { id: 'b', type: 'x', position: { x: 0, y: 0 }, data: { description: 'Mine' } },
    ], index);
    assert.equal(prompted.data.description, 'Ask');
    assert.equal(described.data.description, 'Mine');
  });

  test('renaming a block renames its node, the ends and handles of its edges, and the names that followed it', () => {
    const nodes = [
      { id: 'Ask', type: 'llm', data: { name: 'Ask', label: 'Ask', display_name: 'Shown', Name: 'Ask' } },
      { id: 'Out', type: 'outputBlock', data: { name: 'Out' } },
    ];
    const edges = [
      { id: 'e1', source: 'Ask', target: 'Out', sourceHandle: 'Ask-out-llm-message-20008', targetHandle: 'Out-in-x' },
      { id: 'e2', source: 'Out', target: 'Ask', sourceHandle: 'Out-out-x', targetHandle: 'Ask-in-default-connection-20007' },
    ];
    const moved = renameNode(nodes, edges, 'Ask', ' Writer ');
    assert.equal(moved.id, 'Writer');
    assert.deepEqual(moved.nodes[0].data, { name: 'Writer', label: 'Writer', display_name: 'Shown', Name: 'Writer' });
    assert.equal(moved.nodes[0].id, 'Writer');
    assert.deepEqual(
      moved.edges.map((e) => [e.source, e.sourceHandle, e.target, e.targetHandle]),
      [
        ['Writer', 'Writer-out-llm-message-20008', 'Out', 'Out-in-x'],
        ['Out', 'Out-out-x', 'Writer', 'Writer-in-default-connection-20007'],
      ],
    );
    assert.equal(renameNode(nodes, edges, 'Ask', '  ').nodes, nodes);
  });

  test('a payload whose node ids differ from the block names comes in with the names as ids', () => {
    const payload = {
      nodes: [
        { id: 'node-1', type: 'llm', position: { x: 5, y: 6 }, data: { name: 'Ask' } },
        { id: 'B', type: 'llm', data: { name: 'B' } },
        { id: 'node-3', type: 'llm', data: { name: 'B' } },
      ],
      connections: [{ id: 'conn-1', source: 'node-1', target: 'B', sourceHandle: 'node-1-out-default-connection-20007' }],
    };
    const { nodes, edges } = canvasOfPayload(payload);
    assert.deepEqual(nodes.map((n) => n.id), ['Ask', 'B', 'node-3'], 'a taken name leaves the id');
    assert.deepEqual(nodes[0].position, { x: 5, y: 6 });
    assert.deepEqual(nodes[1].position, { x: 0, y: 0 });
    assert.equal(edges[0].source, 'Ask');
    assert.equal(edges[0].sourceHandle, 'Ask-out-default-connection-20007');
    assert.equal(edges[0].type, 'studio-edge');
  });

  test('new nodes get free names, compared as the import compares them', () => {
    const nodes = [{ id: 'LLM', data: { name: 'LLM' } }, { id: 'llm 2', data: { name: 'llm 2' } }];
    assert.equal(uniqueName('llm', nodes), 'llm 3');
    assert.equal(uniqueName('Input', nodes), 'Input');
    assert.equal(uniqueName('LLM', nodes, 'LLM'), 'LLM', 'a node keeps its own name');
    const made = newNode(PALETTE[0], { x: 10, y: 20 }, nodes);
    assert.equal(made.id, 'LLM 3');
    assert.equal(made.data.blockType, 'llm');
    for (const key of ['name', 'label', 'display_name', 'Name', 'Label', 'DisplayName']) assert.equal(made.data[key], 'LLM 3', key);
    assert.deepEqual(made.data.tool_selection, { pinned: false, tools: [] });
  });

  test('a filter is written where the service reads it first, and cleared from all of them', () => {
    const edge = { id: 'e', label: 'old', Filter: 'older', data: { edgeType: 'step', filter: 'x' } };
    const set = withFilter(edge, ' messageSize > 10 ');
    assert.equal(set.label, 'messageSize > 10');
    assert.equal(edgeFilter(set), 'messageSize > 10');
    assert.deepEqual(set.data, { edgeType: 'step', filter: 'messageSize > 10', filterExpression: 'messageSize > 10' });
    const cleared = withFilter(set, '');
    assert.equal(edgeFilter(cleared), '');
    assert.deepEqual(cleared.data, { edgeType: 'step' });
    assert.equal(edgeFilter({ data: { filterExpression: 'a' } }), 'a');
  });

  test('imported edges get ids the canvas does not have yet', () => {
    const existing = [{ id: 'conn-1' }, { id: 'conn-2' }];
    const incoming = [{ id: 'conn-1', source: 'a' }, { id: 'x' }, { id: 'conn-2' }];
    assert.deepEqual(freshEdgeIds(existing, incoming).map((e) => e.id), ['conn-3', 'x', 'conn-4']);
    assert.equal(freshEdgeIds(existing, incoming)[0].source, 'a');
    assert.deepEqual(freshEdgeIds([], incoming).map((e) => e.id), ['conn-1', 'x', 'conn-2']);
  });

  test('the palette search matches every word in name, type or description', () => {
    assert.deepEqual(searchPalette(PALETTE, 'language').map((e) => e.type), ['llm']);
    assert.deepEqual(searchPalette(PALETTE, 'INPUT entry').map((e) => e.type), ['inputBlock']);
    assert.equal(searchPalette(PALETTE, '  ').length, 2);
    assert.equal(searchPalette(PALETTE, 'input model').length, 0);
  });
});

describe('studio arrange', () => {
  test('a flow without positions is arranged with no two boxes meeting', async () => {
    const nodes = ['In', 'Ask', 'Route', 'Yes', 'No', 'Out', 'Lone'].map((id) => ({
      id,
      position: { x: 0, y: 0 },
      measured: { width: 220, height: id === 'Ask' ? 240 : 100 },
    }));
    const edges = [
      ['In', 'Ask'], ['Ask', 'Route'], ['Route', 'Yes'], ['Route', 'No'], ['Yes', 'Out'], ['No', 'Out'],
      ['Out', 'Ghost'],
    ].map(([source, target], i) => ({ id: `e${i}`, source, target }));
    assert.equal(lacksLayout(nodes), true);
    assert.equal(overlaps(nodes), true);
    const laid = await arrange(nodes, edges);
    assert.equal(overlaps(laid), false);
    assert.equal(lacksLayout(laid), false);
    const x = Object.fromEntries(laid.map((n) => [n.id, n.position.x]));
    assert.ok(x.In < x.Ask && x.Ask < x.Route && x.Route < x.Yes && x.Yes < x.Out, JSON.stringify(x));
  });

  // Large flows take the layered layout: columns in the direction of the connections, no
  // two boxes meeting, cycles and lone blocks placed too, separate parts packed in rows.
  test('a large flow is laid out in columns with no two boxes meeting', async () => {
    const node = (id, height = 110) => ({ id, position: { x: 0, y: 0 }, measured: { width: 240, height } });
    const edge = (source, target, i) => ({ id: `e${i}`, source, target });
    const cases = [
      {
        name: 'a chain with shortcuts and nodes of two heights',
        nodes: Array.from({ length: 150 }, (_, i) => node(`n${i}`, i % 3 ? 110 : 290)),
        edges: Array.from({ length: 149 }, (_, i) => [`n${i}`, `n${i + 1}`])
          .concat(Array.from({ length: 120 }, (_, i) => [`n${i}`, `n${i + 1 + ((i * 7) % 20)}`]))
          .filter(([, t]) => Number(t.slice(1)) < 150),
      },
      {
        name: 'a cycle, a fan out and lone blocks',
        nodes: ['a', 'b', 'c', 'hub', ...Array.from({ length: 120 }, (_, i) => `leaf${i}`), 'lone1', 'lone2'].map((id) => node(id)),
        edges: [['a', 'b'], ['b', 'c'], ['c', 'a'], ['a', 'hub'], ...Array.from({ length: 120 }, (_, i) => ['hub', `leaf${i}`])],
      },
      {
        name: 'many lone blocks',
        nodes: Array.from({ length: 400 }, (_, i) => node(`lone${i}`)),
        edges: [],
      },
    ];
    for (const c of cases) {
      const edges = c.edges.map(([s, t], i) => edge(s, t, i));
      const laid = await arrange(c.nodes, edges);
      assert.equal(laid.length, c.nodes.length, c.name);
      assert.equal(overlaps(laid), false, c.name);
      const at = Object.fromEntries(laid.map((n) => [n.id, n.position]));
      for (const p of Object.values(at)) assert.ok(Number.isInteger(p.x) && Number.isInteger(p.y), c.name);
      const back = edges.filter((e) => at[e.source].x >= at[e.target].x);
      assert.ok(back.length <= 1, `${c.name}: ${back.map((e) => `${e.source}->${e.target}`)}`);
      const width = Math.max(...laid.map((n) => n.position.x + 240));
      const height = Math.max(...laid.map((n) => n.position.y + n.measured.height));
      if (c.name === 'many lone blocks') assert.ok(width / height > 0.8 && width / height < 3, `${width} x ${height}`);
    }
  });

  // A large canvas draws the nodes in and near the view, the chosen ones, and every node
  // joined to one of them; edges only between drawn nodes.
  test('a large canvas draws the part in view and what it is joined to', () => {
    const size = () => ({ width: 200, height: 100 });
    const at = (id, x, y, selected = false) => ({ id, position: { x, y }, selected });
    const nodes = [
      at('inView', 100, 100), at('halfOut', -150, 100), at('near', 1200, 100), at('far', 5000, 5000),
      at('farSender', 9000, 0), at('farChosen', -9000, 0, true), at('farLone', 0, 9000),
    ];
    const edges = [['farSender', 'inView'], ['far', 'farLone'], ['near', 'far']].map(([source, target], i) => ({ id: `e${i}`, source, target }));
    // A view of 1000 x 800 at the origin, zoom 1: widened by a quarter of it on each side.
    const area = viewArea({ x: 0, y: 0, zoom: 1, width: 1000, height: 800 });
    const part = drawnPart(nodes, edges, area, size);
    assert.deepEqual(part.nodes.map((n) => n.id), ['inView', 'halfOut', 'near', 'far', 'farSender', 'farChosen']);
    assert.deepEqual(part.edges.map((e) => e.id), ['e0', 'e2']);
    // The part is picked again only once the view has moved by an eighth of it.
    assert.equal(viewArea({ x: -100, y: 0, zoom: 1, width: 1000, height: 800 }).key, area.key);
    assert.notEqual(viewArea({ x: -130, y: 0, zoom: 1, width: 1000, height: 800 }).key, area.key);
    assert.notEqual(viewArea({ x: 0, y: 0, zoom: 0.8, width: 1000, height: 800 }).key, area.key);
    assert.deepEqual(boundsOf(nodes, size), { x: -9000, y: 0, width: 18200, height: 9100 });
  });

  test('a new node goes right of the nodes in its way', () => {
    const nodes = [
      { id: 'a', position: { x: 0, y: 0 }, measured: { width: 200, height: 100 } },
      { id: 'b', position: { x: 250, y: 50 }, measured: { width: 300, height: 100 } },
    ];
    assert.deepEqual(freeSpot(nodes, { x: 10, y: 10 }), { x: 598, y: 10 });
    assert.deepEqual(freeSpot(nodes, { x: 10, y: 400 }), { x: 10, y: 400 });
  });

  test('one node, or placed nodes, need no arranging', () => {
    assert.equal(lacksLayout([{ position: { x: 0, y: 0 } }]), false);
    assert.equal(lacksLayout([{ position: { x: 0, y: 0 } }, { position: { x: 0, y: 4 } }]), false);
  });
});

describe('studio editors', () => {
  test('a finding lands at its line and byte column', () => {
    const text = 'Label.x == "é"\nmessageSize >';
    assert.deepEqual(offsetOf(text, 2, 13), { from: 27, lineEnd: 28 });
    // Column 14 counts the two bytes of é: the closing quote.
    assert.equal(text[offsetOf(text, 1, 14).from], '"');
    assert.deepEqual(offsetOf(text, 9, 99), { from: 28, lineEnd: 28 }, 'kept inside the text');
    const [d] = toEditorDiagnostics(text, [{ line: 2, column: 1, message: 'm', severity: 'error' }]);
    assert.deepEqual([d.from, d.to, d.severity], [15, 26, 'error']);
    const [end] = toEditorDiagnostics('messageSize >', [{ line: 1, column: 14, message: 'unexpected end' }]);
    assert.deepEqual([end.from, end.to], [13, 13]);
  });

  test('permissions read from the file form, edited as lines, and kept only with content', () => {
    const read = fromFileForm({
      approval_policy: ' deny ',
      url_allowlist: ['^https://a\\.example/'],
      path_read_only: ['/data'],
      port_denylist: [22],
      param_constraints: { q: { max_length: 3 } },
    });
    assert.deepEqual(read, { approval_policy: 'deny', url_allowlist: ['^https://a\\.example/'], path_readonly: ['/data'], port_denylist: [22] });
    assert.deepEqual(permissionOf(draftOf(read)), { permission: read });
    assert.equal(fromFileForm({ url_allowlist: [] }), null);
    assert.deepEqual(permissionOf({ ...draftOf(null), url_denylist: '\n  \n' }), { permission: null });
    assert.match(permissionOf({ ...draftOf(null), port_allowlist: '443, http' }).error, /"http" is not a port number/);
  });

  test('a tool selection is written in both forms the service reads', () => {
    const patch = selectionPatch(true, [
      { name: 'Orlune_fetch', permission: { approval_policy: 'deny' }, settings_variant: 'work' },
      { name: 'Orlune_echo' },
    ]);
    assert.deepEqual(patch.tools, [{ name: 'Orlune_fetch', permission: { approval_policy: 'deny' } }, { name: 'Orlune_echo' }]);
    assert.equal(patch.toolsPinned, true);
    assert.equal(patch.tool_selection.tools[0].settings_variant, 'work');
    assert.deepEqual(selectionOf(patch), { pinned: true, tools: patch.tool_selection.tools });
    assert.deepEqual(selectionPatch(false, [{ name: 'a' }]).tool_selection, { pinned: false, tools: [] });
    // Names are matched byte for byte by the engine: ' b ' is no name for the tool b.
    assert.deepEqual(selectionOf({ toolsPinned: 'true', tools: ['a', { name: 'a' }, ' b ', '  '] }), {
      pinned: true,
      tools: [{ name: 'a' }, { name: ' b ' }],
    });
    // Changing the selection drops the file's own copy, which Save would otherwise write back.
    assert.ok(Object.hasOwn(patch, 'storedToolSelection') && patch.storedToolSelection === undefined);
  });

  test('template fields of input type "input" become numbers, switches or text', () => {
    const cases = [
      [{ name: 'max_history', input_type: 'input', placeholder: '0 = unlimited' }, 'number'],
      [{ name: 'timeout', input_type: 'input', placeholder: '60' }, 'number'],
      [{ name: 'strict', input_type: 'input', placeholder: 'true/false' }, 'flag'],
      [{ name: 'size', input_type: 'input', placeholder: '1024x1024' }, 'text'],
      [{ name: 'quality', input_type: 'input', placeholder: 'standard or hd' }, 'text'],
      [{ name: 'x', input_type: 'Tool-Selection' }, 'tool-selection'],
    ];
    for (const [field, want] of cases) assert.equal(controlOf(field), want, field.name);
    assert.equal(numberValue(' 12 '), 12);
    assert.equal(numberValue('1024x1024'), '1024x1024');
    assert.equal(numberValue(''), '');
  });
});

// The Studio service as the import meets it: a current flow of block names that its calls
// replace, and an import that refuses names that flow has (ignoring case) before it merges.
function fakeStudioService(current, files, { convertError, setError } = {}) {
  const service = { flow: current, calls: [] };
  service.ask = async (method, ...args) => {
    service.calls.push(method);
    if (method === 'FlowToSaveFormat') {
      if (convertError) return { error: convertError };
      return { value: JSON.stringify(args[1].map((n) => n.data.name)) };
    }
    if (method === 'SetFlow') {
      if (setError) return { error: setError };
      service.flow = JSON.parse(args[0]);
      return { value: 'Flow set successfully' };
    }
    if (method === 'OpenFlowFromPath') {
      const names = files[args[0]];
      const taken = new Set(service.flow.map((n) => n.toLowerCase()));
      const clashes = names.filter((n) => taken.has(n.toLowerCase())).sort();
      if (clashes.length) return { error: `node name overlap with existing flow: ${clashes.join(', ')}` };
      service.flow = [...service.flow, ...names];
      return { value: { nodes: names.map((name) => ({ id: name, data: { name } })), connections: [] } };
    }
    return { error: `unexpected ${method}` };
  };
  return service;
}

describe('studio import', () => {
  // The service last opened "triage"; on the canvas it was renamed "router" and an Emit block
  // was added.
  const canvasOf = (...names) => ({ nodes: names.map((name) => ({ id: name, data: { name } })), edges: [] });
  const files = { '/f/clash.flow': ['emit', 'triage', 'router'], '/f/free.flow': ['triage', 'writer'] };

  test('clashes are judged against the canvas, and a refused import merges nothing', async () => {
    const service = fakeStudioService(['question', 'triage'], files);
    const canvas = canvasOf('question', 'router', 'Emit');
    const refused = await importFile(service.ask, canvas, '/f/clash.flow');
    assert.equal(refused.error, 'node name overlap with existing flow: emit, router');
    assert.deepEqual(service.flow, ['question', 'router', 'Emit']);
    assert.deepEqual(service.calls, ['FlowToSaveFormat', 'SetFlow', 'OpenFlowFromPath']);

    // A name the service last opened but the canvas no longer has is free.
    const added = await importFile(service.ask, canvas, '/f/free.flow');
    assert.deepEqual(added.value.nodes.map((n) => n.id), ['triage', 'writer']);
    // An empty canvas clashes with nothing, whatever the service held.
    assert.ok((await importFile(service.ask, canvasOf(), '/f/clash.flow')).value);
  });

  test('a canvas that does not make a flow fails the import before the service opens the file', async () => {
    const cases = [
      [{ convertError: 'create block for node Calc: failed to compile expression: unexpected end' }, ['FlowToSaveFormat']],
      [{ setError: 'failed to unmarshal flow from string: bad' }, ['FlowToSaveFormat', 'SetFlow']],
    ];
    for (const [failure, calls] of cases) {
      const service = fakeStudioService(['question'], files, failure);
      const got = await importFile(service.ask, canvasOf('Calc'), '/f/free.flow');
      const cause = failure.convertError || failure.setError;
      assert.equal(got.error, `The flow was not imported: the canvas cannot be compared with it while it does not make a flow (${cause}).`);
      assert.deepEqual(service.calls, calls);
      assert.deepEqual(service.flow, ['question']);
    }
  });
});
