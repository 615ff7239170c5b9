// What the toolbar does with flow files and the service's flow: new, open (a file, a gene's
// flow), import into the canvas, the flow's settings, save and debug.
import { useRef } from 'react';
import { showConfirmDialog, showErrorDialog } from '../../kit/modalEvents.js';
import {
  canvasOfPayload,
  edgesForService,
  flowFingerprint,
  freshEdgeIds,
  lacksLayout,
  nodesForService,
} from './canvas.js';
import { importFile } from './flowImport.js';
import { DEFAULT_SIZE, arrange } from './layout.js';
import { fromFileForm } from './permission.js';
import { call, quiet, saveAttempt } from './service.js';
import { keepCanvas } from './session.js';

export const DEFAULT_SETTINGS = {
  name: 'Studio Default Flow',
  description: 'A default flow for the Studio',
  version: 'draft',
  permission: null,
};

// The refusals of an open or import that the service shows itself (as "modal.error"): the
// page shows no second dialog for them.
const ANNOUNCED = /^(duplicate node (names|ids) detected|node name overlap with existing flow|merge imported flow)/;

async function refuse(message) {
  if (!ANNOUNCED.test(String(message))) await showErrorDialog(message);
}

// `canvas` holds the nodes and edges and their setters; `fit`, `guess` and `sized` are the
// page's view fitting and node sizes; `snapshot` what the session keeps.
export function useFlowFiles({ canvas: { nodes, edges, setNodes, setEdges }, settings, setSettings, index, fit, guess, sized, snapshot }) {
  // The flow as it was last saved, opened or started anew; New asks only when the canvas
  // differs from it. A canvas kept from before (the session's) counts as unsaved.
  // Its text is made only when New asks: for a large flow it is megabytes, and an open that
  // made it at once kept the page's thread (every window's) that much longer.
  const written = useRef(null);
  const markWritten = (ns, es, s) => {
    written.current = { ns, es, s, text: null };
  };
  const writtenText = () => {
    const w = written.current;
    if (w && w.text === null) w.text = flowFingerprint(nodesForService(w.ns, index), edgesForService(w.es), w.s);
    return w ? w.text : null;
  };
  const unsaved = () =>
    nodes.length > 0 &&
    writtenText() !== flowFingerprint(nodesForService(nodes, index), edgesForService(edges), settings);

  const settle = (canvas) => (lacksLayout(canvas.nodes) ? arrange(canvas.nodes, canvas.edges, guess) : canvas.nodes);

  const showFlow = async (payload) => {
    const canvas = canvasOfPayload(payload);
    const settled = await settle(canvas);
    const opened = {
      name: payload.name || '',
      description: payload.description || '',
      version: payload.version || '',
      permission: fromFileForm(payload.default_tool_permission),
    };
    setNodes(settled);
    setEdges(canvas.edges);
    fit();
    setSettings(opened);
    markWritten(settled, canvas.edges, opened);
  };

  // Opens into an empty flow: the service's flow is reset first. The canvas changes only
  // when the flow came.
  const openWith = async (method, arg) => {
    await quiet('ResetFlowState');
    const got = await quiet(method, arg);
    if (got.error) await refuse(got.error);
    else if (got.value) await showFlow(got.value);
  };

  const chooseFile = async () => {
    const got = await quiet('DialogOpenFlow');
    return got.error ? '' : String(got.value || '').trim();
  };

  const openChosen = async () => {
    const path = await chooseFile();
    if (path) await openWith('OpenFlowFromPath', path);
  };

  const importFlow = async () => {
    const path = await chooseFile();
    if (!path) return;
    const got = await importFile(quiet, { nodes: nodesForService(nodes, index), edges: edgesForService(edges) }, path);
    if (got.error) return refuse(got.error);
    if (!got.value) return;
    const incoming = canvasOfPayload(got.value);
    const canvas = { nodes: incoming.nodes, edges: freshEdgeIds(edges, incoming.edges) };
    let added = await settle(canvas);
    if (nodes.length && lacksLayout(canvas.nodes)) {
      const right = Math.max(...sized(nodes).map((n) => n.position.x + ((n.measured && n.measured.width) || DEFAULT_SIZE.width)));
      added = added.map((n) => ({ ...n, position: { x: n.position.x + right + 120, y: n.position.y } }));
    }
    setNodes((ns) => [...ns, ...added]);
    setEdges((es) => [...es, ...canvas.edges]);
    fit();
  };

  const newFlow = async () => {
    if (unsaved() && !(await showConfirmDialog('Start a new flow? What is not saved is lost.'))) return;
    await quiet('ResetFlowState');
    setNodes([]);
    setEdges([]);
    setSettings(DEFAULT_SETTINGS);
    markWritten([], [], DEFAULT_SETTINGS);
  };

  const applySettings = async (s) => {
    await call('SetFlowMetadata', s.name, s.description, s.version);
    await call('SetFlowDefaultToolPermission', s.permission || null);
  };

  // The service answers the file it wrote, or nothing when the person cancelled its dialog:
  // only a written file makes the canvas count as saved.
  const save = async () => {
    await applySettings(settings);
    const attempt = await saveAttempt('SaveFlow', 'default', nodesForService(nodes, index), edgesForService(edges));
    if (attempt.ok && attempt.value) markWritten(nodes, edges, settings);
  };

  const debug = async () => {
    await applySettings(settings);
    const result = await call('DebugFlow', 'default', nodesForService(nodes, index), edgesForService(edges));
    if (!result || !result.nextUrl) return;
    await keepCanvas(snapshot());
    window.location.href = result.nextUrl;
  };

  return { newFlow, openWith, openChosen, importFlow, applySettings, save, debug };
}
