// "Arrange": ELK's layered layout, left to right in the direction the messages flow, with
// each node's drawn size so that no two boxes meet. ELK is loaded on first use: it is the
// larger part of the page's code, and most visits never arrange.
export const DEFAULT_SIZE = { width: 240, height: 110 };

const OPTIONS = {
  'elk.algorithm': 'layered',
  'elk.direction': 'RIGHT',
  'elk.spacing.nodeNode': '48',
  'elk.layered.spacing.nodeNodeBetweenLayers': '96',
  'elk.spacing.edgeNode': '32',
  'elk.layered.nodePlacement.strategy': 'BRANDES_KOEPF',
  'elk.separateConnectedComponents': 'true',
  'elk.spacing.componentComponent': '72',
};

let elk = null;

function sizeOf(node) {
  const m = node.measured || {};
  return {
    width: m.width || node.width || DEFAULT_SIZE.width,
    height: m.height || node.height || DEFAULT_SIZE.height,
  };
}

// The nodes at their new places (whole numbers); edges between nodes that are not on the
// canvas are left out of the layout.
export async function arrange(nodes, edges) {
  if (!elk) {
    const { default: ELK } = await import('elkjs/lib/elk.bundled.js');
    elk = new ELK();
  }
  const ids = new Set(nodes.map((n) => n.id));
  const graph = {
    id: 'root',
    layoutOptions: OPTIONS,
    children: nodes.map((n) => ({ id: n.id, ...sizeOf(n) })),
    edges: edges
      .filter((e) => ids.has(e.source) && ids.has(e.target) && e.source !== e.target)
      .map((e) => ({ id: e.id, sources: [e.source], targets: [e.target] })),
  };
  const laid = await elk.layout(graph);
  const at = new Map(laid.children.map((c) => [c.id, { x: Math.round(c.x), y: Math.round(c.y) }]));
  return nodes.map((n) => ({ ...n, position: at.get(n.id) || n.position }));
}

// Whether any two node boxes overlap.
export function overlaps(nodes) {
  const boxes = nodes.map((n) => ({ ...n.position, ...sizeOf(n) }));
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
        return true;
    }
  }
  return false;
}
