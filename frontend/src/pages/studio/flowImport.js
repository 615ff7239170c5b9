// Importing a flow file into the canvas. The service refuses names its current flow already
// has before it merges anything, but that flow drifts from the canvas (blocks added, renamed
// or deleted on the page never reach it). So the canvas is made the service's current flow
// first: the refusal then names what the canvas holds, and a refused import leaves both as
// they were.

// `ask(method, ...args)` answers {value} or {error}, as the page's quiet service calls do;
// `canvas` holds the nodes and edges in the form the service reads. Answers the import's
// {value} (the imported flow, or none when nothing was chosen) or an {error}.
export async function importFile(ask, canvas, path) {
  const text = await ask('FlowToSaveFormat', 'default', canvas.nodes, canvas.edges);
  if (text.error) return { error: uncheckable(text.error) };
  const set = await ask('SetFlow', text.value);
  if (set.error) return { error: uncheckable(set.error) };
  return ask('OpenFlowFromPath', path);
}

function uncheckable(cause) {
  return `The flow was not imported: the canvas cannot be compared with it while it does not make a flow (${cause}).`;
}
