// How every page names the tools a flow's models are offered, from the one record the
// services count them in ({everyTool, count, names}): "every tool (43)" for a model block
// whose selection is not pinned, else the names picked, or "none".
export function toolOfferText(offer) {
  if (!offer || typeof offer !== 'object') return '';
  const count = Number(offer.count) || 0;
  if (offer.everyTool) return `every tool (${count})`;
  const names = Array.isArray(offer.names) ? offer.names : [];
  if (names.length === 0) return 'none';
  return `${names.join(', ')} (${count})`;
}
