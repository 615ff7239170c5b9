// The dashboard's counts: the texts of the cells, which registry count feeds which cell,
// and the "Local Flows" count from the Run Flows service.

export const LOADING = 'Loading...';
export const POLL_MS = 30000;

// The cells of the overview, in their order; `field` names the count of a load-progress
// record that feeds the cell, none for the flows of the flows folder.
export const ROWS = [
  { key: 'genes', label: 'Genes', field: 'genes', noun: 'gene' },
  { key: 'tools', label: 'Tools', field: 'tools', noun: 'tool' },
  { key: 'prompts', label: 'Prompts', field: 'prompts', noun: 'prompt' },
  { key: 'resources', label: 'Resources', field: 'resources', noun: 'resource' },
  { key: 'localFlows', label: 'Local Flows', field: null, noun: 'flow' },
  { key: 'geneFlows', label: 'Gene Flows', field: 'flows', noun: 'flow' },
];

// "1 tool", "0 tools", "2 tools".
export function countText(n, noun) {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

const isCount = (n) => typeof n === 'number' && Number.isFinite(n);

// The cell texts a load-progress record sets; a count that is not a number sets nothing.
// The MCP servers serve each task as a tool too, so the tools cell names the tasks beside
// the tools: its two numbers add up to what an MCP client lists.
export function cellsFromProgress(progress) {
  const cells = {};
  if (!progress || typeof progress !== 'object') return cells;
  for (const row of ROWS) {
    if (!row.field) continue;
    const n = progress[row.field];
    if (isCount(n)) cells[row.key] = countText(n, row.noun);
  }
  if (cells.tools && isCount(progress.tasks) && progress.tasks > 0) {
    cells.tools += ` + ${countText(progress.tasks, 'task')}`;
  }
  return cells;
}

// The "Local Flows" text: the number of flow files, or why there is none.
export async function localFlowsText(runFlows, log = console) {
  if (!runFlows) return 'Unavailable';
  if (typeof runFlows.ListAllFlows !== 'function') return 'Unsupported';
  try {
    const flows = await runFlows.ListAllFlows();
    return countText(Array.isArray(flows) ? flows.length : 0, 'flow');
  } catch (e) {
    log.warn('[dashboard] listing the flows failed:', e && e.message);
    return 'Error';
  }
}

// The load-progress record of a "genes.load-status" event, whichever way the runtime
// wraps it.
export function progressOfEvent(event) {
  if (!event || typeof event !== 'object') return null;
  if (event.progress) return event.progress;
  return event.data && event.data.progress ? event.data.progress : null;
}
