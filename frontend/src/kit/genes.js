// The gene list and the profiles of the settings and secrets pages, apart from their
// drawing.

// By name without regard to case, in the locale's order.
export function sortGenes(genes) {
  return [...(Array.isArray(genes) ? genes : [])].sort((a, b) =>
    String(a.name).toLowerCase().localeCompare(String(b.name).toLowerCase()),
  );
}

// The genes whose name holds the trimmed search text, without regard to case.
export function filterGenes(genes, text) {
  const needle = String(text ?? '').trim().toLowerCase();
  if (!needle) return genes;
  return genes.filter((g) => String(g.name).toLowerCase().includes(needle));
}

// "Default" for the default profile (the empty name).
export function profileLabel(name) {
  return name ? name : 'Default';
}

// What the answer of the rename prompt asks for: nothing (cancelled, empty, unchanged),
// the Notice (a name with "::"), or a rename to the answer.
export function renameRequest(current, answer) {
  if (answer === null || answer === undefined) return { kind: 'none' };
  const name = String(answer);
  if (name === '' || name === current) return { kind: 'none' };
  if (name.includes('::')) return { kind: 'notice', message: "Profile names cannot contain '::'." };
  return { kind: 'rename', name };
}

// The standard Base64 of the name's UTF-8 bytes, as the services name a gene.
export function geneId(name) {
  let binary = '';
  for (const byte of new TextEncoder().encode(String(name))) binary += String.fromCharCode(byte);
  return btoa(binary);
}
