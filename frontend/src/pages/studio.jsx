// The Studio page: a flow drawn on a canvas of blocks and connections, the palette of
// block kinds, the inspector of the chosen block or connection, and the toolbar that
// opens, imports, saves and debugs flows through the Studio service.
import '@xyflow/react/dist/style.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import {
  Background,
  Controls,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesState,
  useReactFlow,
  useViewport,
} from '@xyflow/react';
import { Header } from '../kit/Header.jsx';
import { setupModalEvents, showErrorDialog } from '../kit/modalEvents.js';
import {
  EDGE_TYPE,
  entryOf,
  handlesOf,
  newEdge,
  newNode,
  paletteIndex,
  renameNode,
  uniqueName,
  withFilter,
} from './studio/canvas.js';
import { StudioContext } from './studio/context.js';
import { boundsOf, drawnPart, viewArea } from './studio/drawnPart.js';
import { FlowSettings } from './studio/FlowSettings.jsx';
import { EdgeInspector, NodeInspector } from './studio/Inspector.jsx';
import { DEFAULT_SIZE, arrange, freeSpot, guessSize, isLarge } from './studio/layout.js';
import { DRAG_TYPE, Palette } from './studio/Palette.jsx';
import { call, quiet } from './studio/service.js';
import { keepCanvas, restoreCanvas } from './studio/session.js';
import { StudioEdge } from './studio/StudioEdge.jsx';
import { StudioNode } from './studio/StudioNode.jsx';
import { Toolbar } from './studio/Toolbar.jsx';
import { useEdgeFindings } from './studio/useEdgeFindings.js';
import { DEFAULT_SETTINGS, useFlowFiles } from './studio/useFlowFiles.js';

const KEEP_DELAY_MS = 300;
// How the view is fitted to the nodes: a margin of a share of the canvas (a bare number
// would be pixels), never zoomed in beyond the drawn size.
const FIT = { padding: '8%', duration: 0, maxZoom: 1 };
// Any node type the palette does not know is drawn by the same component.
const EDGE_TYPES = { [EDGE_TYPE]: StudioEdge, default: StudioEdge };


// What the session keeps of a node: the record the service reads, nothing the canvas adds.
const plainNode = (n) => ({ id: n.id, type: n.type, position: n.position, data: n.data });
const plainEdge = ({ selected, ...e }) => e;

// Each node's id and kind, kept while no node changes either: the edges draw their kind from
// it, so a node dragged or measured redraws none of them.
function useNodeKinds(nodes) {
  const signature = nodes.map((n) => `${n.id}\u0000${n.type}\u0000${(n.data && n.data.blockType) || ''}`).join('\u0001');
  return useMemo(
    () => new Map(nodes.map((n) => [n.id, { id: n.id, type: n.type, data: { blockType: n.data && n.data.blockType } }])),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [signature],
  );
}

// Tells the page where the view is, so that a large canvas draws the part in view; the page
// itself is not drawn again at every step of a pan.
function ViewWatcher({ pane, onArea }) {
  const { x, y, zoom } = useViewport();
  useEffect(() => {
    const box = pane.current && pane.current.getBoundingClientRect();
    if (box && box.width && box.height) onArea(viewArea({ x, y, zoom, width: box.width, height: box.height }));
  }, [x, y, zoom]);
  return null;
}

function useStudioData() {
  const [palette, setPalette] = useState(null);
  const [inventory, setInventory] = useState([]);
  const [icons, setIcons] = useState([]);
  useEffect(() => {
    call('GetBlockPalette').then((p) => setPalette(Array.isArray(p) ? p : []));
    quiet('GetToolInventory').then((got) => setInventory(Array.isArray(got.value) ? got.value : []));
    quiet('GetAvailableIcons').then((got) => setIcons(Array.isArray(got.value) ? got.value : []));
  }, []);
  return { palette, inventory, icons };
}

function Studio() {
  const flow = useReactFlow();
  const { palette, inventory, icons } = useStudioData();
  const index = useMemo(() => paletteIndex(palette), [palette]);
  const nodeTypes = useMemo(() => {
    const types = { default: StudioNode };
    for (const entry of palette || []) types[entry.type] = StudioNode;
    return types;
  }, [palette]);

  const [nodes, setNodes, onNodesChange] = useNodesState([]);
  const [edges, setEdges, onEdgesChange] = useEdgesState([]);
  const [settings, setSettings] = useState(DEFAULT_SETTINGS);
  const [restored, setRestored] = useState(false);
  const [editingSettings, setEditingSettings] = useState(false);
  // The toolbar action whose call is under way ('' for none): nothing else starts meanwhile,
  // and until the kept canvas is back the toolbar waits, so that it never overwrites an action.
  const [busy, setBusy] = useState('restore');
  const [done, setDone] = useState(0);
  const during = (what, work) => async (...args) => {
    if (busy) return;
    setBusy(what);
    try {
      await work(...args);
    } finally {
      setBusy('');
      setDone((n) => n + 1);
    }
  };
  const viewport = useRef(null);
  const [fitPending, setFitPending] = useState(false);
  const edgeFindings = useEdgeFindings(edges);
  const nodesById = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  const nodeKinds = useNodeKinds(nodes);
  const shared = useMemo(() => ({ index, nodeKinds, edgeFindings }), [index, nodeKinds, edgeFindings]);

  // The canvas kept for this session comes back first, once; until then nothing is kept.
  // The canvas's instance changes as it initialises, so it must not start the restore again:
  // a second restore that answered late overwrote what the person had done meanwhile (a
  // "New", a block added).
  const restoreStarted = useRef(false);
  useEffect(() => {
    if (restoreStarted.current) return;
    restoreStarted.current = true;
    restoreCanvas().then((kept) => {
      if (kept) {
        setNodes(kept.nodes);
        setEdges(kept.edges);
        setSettings({ ...DEFAULT_SETTINGS, ...(kept.settings || {}) });
        if (kept.viewport) viewport.current = kept.viewport;
      }
      setRestored(true);
      setBusy('');
    });
  }, []);
  // The kept view, once the canvas can take it.
  const viewShown = useRef(false);
  useEffect(() => {
    if (!restored || viewShown.current || !viewport.current || !flow.viewportInitialized) return;
    viewShown.current = true;
    flow.setViewport(viewport.current);
  }, [restored, flow, flow.viewportInitialized]);

  const snapshot = useCallback(
    () => ({ nodes: nodes.map(plainNode), edges: edges.map(plainEdge), settings, viewport: viewport.current }),
    [nodes, edges, settings],
  );
  useEffect(() => {
    if (!restored) return undefined;
    const timer = setTimeout(() => keepCanvas(snapshot()), KEEP_DELAY_MS);
    return () => clearTimeout(timer);
  }, [restored, snapshot]);

  // Fits the view to the nodes just set. The fit is asked for once the render that holds them
  // has reached the canvas (an effect of this page runs after the canvas's own): asked for at
  // once, it could take the canvas's nodes before the new one and leave that one out of view.
  const [fitWanted, setFitWanted] = useState(0);
  const fit = () => {
    setFitPending(true);
    setFitWanted((n) => n + 1);
  };
  useEffect(() => {
    if (!fitWanted) return;
    // A large canvas holds only the part in view: the view is fitted to all of the flow.
    const fitted = large ? flow.fitBounds(boundsOf(nodes, boxOf), FIT) : flow.fitView(FIT);
    fitted.finally(() => setFitPending(false));
  }, [fitWanted]);

  // The size a node will be drawn at, before it is.
  const guess = (n) => {
    const { inputs, outputs } = handlesOf(n.id, entryOf(index, n));
    return guessSize(Math.max(inputs.length, outputs.length, 1));
  };

  const boxOf = (n) => (n.measured && n.measured.width && n.measured.height ? n.measured : guess(n));
  const large = isLarge(nodes.length, edges.length);
  const pane = useRef(null);
  const [area, setArea] = useState(null);
  const onArea = useCallback((next) => setArea((old) => (old && old.key === next.key ? old : next)), []);
  const drawn = useMemo(
    () => (large ? (area ? drawnPart(nodes, edges, area, boxOf) : { nodes: [], edges: [] }) : { nodes, edges }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [large, nodes, edges, area, index],
  );

  // The nodes with the sizes the canvas drew them at (the records themselves do not
  // carry them).
  const sized = (list) =>
    list.map((n) => {
      const internal = flow.getInternalNode(n.id);
      return internal && internal.measured && internal.measured.width ? { ...n, measured: internal.measured } : n;
    });

  const selectedNode = nodes.find((n) => n.selected);
  const selectedEdge = selectedNode ? null : edges.find((e) => e.selected);

  const addNode = async (entry, at) => {
    let position = at;
    if (!position) {
      const box = document.querySelector('.or-st-canvas').getBoundingClientRect();
      const centre = flow.screenToFlowPosition({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
      position = freeSpot(sized(nodes), { x: Math.round(centre.x - DEFAULT_SIZE.width / 2), y: Math.round(centre.y - DEFAULT_SIZE.height / 2) });
    }
    const agreed = await quiet('NewNodeInFlow', entry.type, position);
    if (agreed.error) {
      await showErrorDialog(agreed.error);
      return;
    }
    setNodes((ns) => [...ns.map((n) => ({ ...n, selected: false })), { ...newNode(entry, position, ns), selected: true }]);
    setEdges((es) => es.map((e) => ({ ...e, selected: false })));
    // A block placed beside the others may fall outside the view: then all are fitted in.
    const box = document.querySelector('.or-st-canvas').getBoundingClientRect();
    const low = flow.screenToFlowPosition({ x: box.left, y: box.top });
    const high = flow.screenToFlowPosition({ x: box.right, y: box.bottom });
    if (position.x < low.x || position.y < low.y || position.x + DEFAULT_SIZE.width > high.x || position.y + DEFAULT_SIZE.height > high.y)
      fit();
  };

  const onDrop = (e) => {
    const type = e.dataTransfer.getData(DRAG_TYPE);
    const entry = type && index.get(type.toLowerCase());
    if (!entry) return;
    e.preventDefault();
    const p = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
    addNode(entry, { x: Math.round(p.x), y: Math.round(p.y) });
  };

  const onConnect = async (connection) => {
    const edge = newEdge(connection, edges);
    const agreed = await quiet('NewConnection', edge.id, edge.source, edge.target);
    if (agreed.error) {
      await showErrorDialog(agreed.error);
      return;
    }
    setEdges((es) => [...es, edge]);
  };

  // Deletes only what the service's checks let go; the rest stays on the canvas.
  const onBeforeDelete = async ({ nodes: goingNodes, edges: goingEdges }) => {
    const gone = new Set();
    const keptNodes = [];
    for (const n of goingNodes) {
      const got = await quiet('DeleteNode', n.id);
      if (got.error) console.warn('[studio] DeleteNode refused', n.id, got.error);
      else {
        keptNodes.push(n);
        gone.add(n.id);
      }
    }
    const keptEdges = [];
    for (const e of goingEdges) {
      const cascaded = gone.has(e.source) || gone.has(e.target);
      const got = await quiet('DeleteConnection', e.id, cascaded);
      if (got.error) console.warn('[studio] DeleteConnection refused', e.id, got.error);
      else keptEdges.push(e);
    }
    return { nodes: keptNodes, edges: keptEdges };
  };

  const tellEdit = (node, values) => {
    quiet('SaveNodeEdits', { node_id: node.id, block_type: entryOf(index, node)?.type || node.type, values }).then((got) =>
      got.error ? console.warn('[studio] SaveNodeEdits:', got.error) : console.log('[studio]', got.value));
  };

  const patchNode = (id, patch) => {
    const node = nodesById.get(id);
    if (!node) return;
    setNodes((ns) =>
      ns.map((n) => {
        if (n.id !== id) return n;
        const data = { ...n.data, ...patch };
        for (const [k, v] of Object.entries(patch)) if (v === undefined) delete data[k];
        return { ...n, data };
      }),
    );
    tellEdit(node, patch);
  };

  // The node id follows the block's name; the answer is why a name was refused, or ''.
  const rename = (id, wanted) => {
    const name = String(wanted || '').trim();
    if (!name) return 'A block needs a name.';
    if (name === id) return '';
    if (uniqueName(name, nodes, id) !== name) return `A block named "${name}" is already on the canvas.`;
    const moved = renameNode(nodes, edges, id, name);
    setNodes(moved.nodes);
    setEdges(moved.edges);
    tellEdit({ id: name, type: nodesById.get(id)?.type, data: {} }, { name });
    return '';
  };

  const setFilter = (id, text) => {
    setEdges((es) => es.map((e) => (e.id === id ? withFilter(e, text) : e)));
    quiet('SetConnectionFilter', id, String(text || '').trim());
  };
  const changeEdge = (id, change) => setEdges((es) => es.map((e) => (e.id === id ? change(e) : e)));

  const files = useFlowFiles({ canvas: { nodes, edges, setNodes, setEdges }, settings, setSettings,
                               index, fit, guess, sized, snapshot });

  const arrangeNow = async () => {
    if (!nodes.length) return;
    setNodes(await arrange(sized(nodes), edges, guess));
    fit();
  };

  const deleteSelected = (what) => flow.deleteElements(what);

  return (
    <StudioContext.Provider value={shared}>
      <Toolbar flowName={settings.name} busy={busy} done={done} onNew={during('new', files.newFlow)}
               onOpen={during('open', files.openChosen)}
               onOpenPath={during('open', (path) => files.openWith('OpenFlowFromPath', path))}
               onOpenGene={during('open', (name) => files.openWith('OpenRegistryFlow', name))}
               onImport={during('import', files.importFlow)} onSave={during('save', files.save)}
               onDebug={during('debug', files.debug)} onArrange={during('arrange', arrangeNow)}
               onSettings={() => setEditingSettings(true)} />
      <main className="or-studio">
        <Palette palette={palette} onAdd={(entry) => addNode(entry)} />
        <section className="or-st-canvas" ref={pane} data-fit-pending={fitPending ? 'true' : 'false'}
                 data-nodes={nodes.length} data-edges={edges.length} onDragOver={(e) => {
          if (e.dataTransfer.types.includes(DRAG_TYPE)) {
            e.preventDefault();
            e.dataTransfer.dropEffect = 'copy';
          }
        }} onDrop={onDrop}>
          <ReactFlow nodes={drawn.nodes} edges={drawn.edges} nodeTypes={nodeTypes} edgeTypes={EDGE_TYPES}
                     onNodesChange={onNodesChange} onEdgesChange={onEdgesChange} onConnect={onConnect}
                     onBeforeDelete={onBeforeDelete}
                     onNodeDragStop={(_, node) => quiet('UpdateNodePosition', node.id, node.position)}
                     onMoveEnd={(_, v) => {
                       viewport.current = v;
                     }}
                     defaultEdgeOptions={{ type: EDGE_TYPE }} deleteKeyCode={['Delete', 'Backspace']}
                     minZoom={0.2} maxZoom={2} proOptions={{ hideAttribution: true }}>
            <Background gap={24} size={1} />
            <Controls showInteractive={false} />
            {large ? <ViewWatcher pane={pane} onArea={onArea} /> : null}
          </ReactFlow>
        </section>
        <aside className="or-st-side">
          {selectedNode ? (
            <NodeInspector key={selectedNode.id} node={selectedNode} entry={entryOf(index, selectedNode)}
                           inventory={inventory} icons={icons}
                           onPatch={(patch) => patchNode(selectedNode.id, patch)}
                           onRename={(name) => rename(selectedNode.id, name)}
                           onDelete={() => deleteSelected({ nodes: [{ id: selectedNode.id }] })} />
          ) : selectedEdge ? (
            <EdgeInspector key={selectedEdge.id} edge={selectedEdge} findings={edgeFindings[selectedEdge.id] || []}
                           onFilter={(text) => setFilter(selectedEdge.id, text)}
                           onChange={(change) => changeEdge(selectedEdge.id, change)}
                           onDelete={() => deleteSelected({ edges: [{ id: selectedEdge.id }] })} />
          ) : (
            <p className="or-muted or-st-hint">
              Add blocks from the palette, join their handles, and choose a block or a connection to edit it.
            </p>
          )}
        </aside>
      </main>
      {editingSettings ? (
        <FlowSettings settings={settings} onClose={() => setEditingSettings(false)}
                      onApply={async (s) => {
                        setSettings(s);
                        setEditingSettings(false);
                        await files.applySettings(s);
                      }} />
      ) : null}
    </StudioContext.Provider>
  );
}

function StudioPage() {
  return (
    <div className="or-studio-page">
      <Header title="Studio" />
      <ReactFlowProvider>
        <Studio />
      </ReactFlowProvider>
    </div>
  );
}

function start() {
  setupModalEvents();
}
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
createRoot(document.getElementById('root')).render(<StudioPage />);
