// "Arrange": ELK's layered layout, left to right in the direction the messages flow, with
// each node's drawn size so that no two boxes meet. ELK is loaded on first use: it is the
// larger part of the page's code, and most visits never arrange.
import { layered } from './layered.js';

export const DEFAULT_SIZE = { width: 240, height: 110 };

// A flow past 100 blocks or 200 connections counts as large. ELK's time grows far faster
// than the flow: a few hundred blocks or connections keep it busy for seconds on the page's
// thread, which every window of the app shares, so a large flow takes the layered layout
// that grows with it instead.
export const isLarge = (nodeCount, edgeCount) => nodeCount > 100 || edgeCount > 200;

export const ELK_OPTIONS = {
  'elk.algorithm': 'layered',
  'elk.direction': 'RIGHT',
  'elk.spacing.nodeNode': '48',
  // Room between the columns for an edge's kind and filter label.
  'elk.layered.spacing.nodeNodeBetweenLayers': '260',
  'elk.spacing.edgeNode': '32',
  'elk.layered.nodePlacement.strategy': 'BRANDES_KOEPF',
  'elk.separateConnectedComponents': 'true',
  'elk.spacing.componentComponent': '72',
};

let elk = null;

// A node's drawn size; before it is drawn, the size `guess` gives (the default size
// without one).
function sizeOf(node, guess) {
  const m = node.measured || {};
  if (m.width && m.height) return { width: m.width, height: m.height };
  return guess ? guess(node) : { ...DEFAULT_SIZE };
}

// The size of a block not drawn yet: its header and a row for each connector of its
// longer side, as the Studio's sheet draws them.
export function guessSize(rows) {
  return { width: 300, height: 72 + 18 * rows };
}

// The nodes at their new places (whole numbers); edges between nodes that are not on the
// canvas are left out of the layout.
export async function arrange(nodes, edges, guess) {
  const ids = new Set(nodes.map((n) => n.id));
  const links = edges.filter((e) => ids.has(e.source) && ids.has(e.target) && e.source !== e.target);
  if (isLarge(nodes.length, links.length)) {
    const index = new Map(nodes.map((n, i) => [n.id, i]));
    const at = layered(
      nodes.map((n) => sizeOf(n, guess)),
      links.map((e) => [index.get(e.source), index.get(e.target)]),
    );
    return nodes.map((n, i) => ({ ...n, position: at[i] }));
  }
  if (!elk) {
    const { default: ELK } = await import('elkjs/lib/elk.bundled.js');
    elk = new ELK();
  }
  const graph = {
    id: 'root',
    layoutOptions: ELK_OPTIONS,
    children: nodes.map((n) => ({ id: n.id, ...sizeOf(n, guess) })),
    edges: links.map((e) => ({ id: e.id, sources: [e.source], targets: [e.target] })),
  };
  const laid = await elk.layout(graph);
  const at = new Map(laid.children.map((c) => [c.id, { x: Math.round(c.x), y: Math.round(c.y) }]));
  return nodes.map((n) => ({ ...n, position: at.get(n.id) || n.position }));
}

const meets = (a, b, gap = 0) =>
  a.x < b.x + b.width + gap && b.x < a.x + a.width + gap && a.y < b.y + b.height + gap && b.y < a.y + a.height + gap;

// The place nearest `wanted`, going right, where a new node meets no other. A node not
// drawn yet counts with the size of a tall block.
export function freeSpot(nodes, wanted) {
  const boxes = nodes.map((n) => ({ ...n.position, ...(n.measured && n.measured.width ? sizeOf(n) : { width: 300, height: 280 }) }));
  const spot = { x: wanted.x, y: wanted.y, ...DEFAULT_SIZE };
  for (let tries = 0; tries < 100 && boxes.some((b) => meets(spot, b, 24)); tries++) {
    const blocking = boxes.filter((b) => meets(spot, b, 24));
    spot.x = Math.max(...blocking.map((b) => b.x + b.width)) + 48;
  }
  return { x: spot.x, y: spot.y };
}

// Whether any two node boxes overlap.
export function overlaps(nodes) {
  const boxes = nodes.map((n) => ({ ...n.position, ...sizeOf(n) }));
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      if (meets(boxes[i], boxes[j])) return true;
    }
  }
  return false;
}
