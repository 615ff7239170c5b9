// How every page names the tools a flow's models are offered, from the one record the
// services count them in ({everyTool, count, names, missing}): "every tool a model can call
// (42)" for a model block whose selection is not pinned (the count leaves out tools served over
// MCP whose names no model API takes, such as one with a space), else the names offered, or
// "none"; then the picked names no tool answers to, which the model never gets.
const shown = (name) => (name.trim() === name && name !== '' ? name : JSON.stringify(name));

export function toolOfferText(offer) {
  if (!offer || typeof offer !== 'object') return '';
  const count = Number(offer.count) || 0;
  const names = Array.isArray(offer.names) ? offer.names : [];
  const missing = Array.isArray(offer.missing) ? offer.missing : [];
  let text = 'none';
  if (offer.everyTool) text = `every tool a model can call (${count})`;
  else if (names.length) text = `${names.join(', ')} (${count})`;
  return missing.length ? `${text}; missing: ${missing.map(shown).join(', ')}` : text;
}
