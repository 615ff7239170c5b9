// The tool picker's rows: the inventory the Workbench service answers, searched and
// counted as the picker shows them.

// The rows whose label, gene, provider or description holds `text`, without regard to case.
export function filterTools(rows, text) {
  const needle = String(text ?? '').trim().toLowerCase();
  const all = Array.isArray(rows) ? rows : [];
  if (!needle) return all;
  return all.filter((r) =>
    [r.label, r.gene_name, r.provider, r.description].some((v) =>
      String(v ?? '').toLowerCase().includes(needle),
    ),
  );
}

// The full names of the rows marked in `chosen` (a set of names).
export function chosenNames(rows, chosen) {
  return (Array.isArray(rows) ? rows : []).map((r) => r.name).filter((n) => chosen.has(n));
}

export function initialChoice(rows) {
  return new Set((Array.isArray(rows) ? rows : []).filter((r) => r.selected).map((r) => r.name));
}

// "No tools", "1 tool", "3 of 12 tools".
export function toolSummary(chosen, total) {
  if (total === 0) return 'No tools';
  if (chosen === total) return `All ${total} tools`;
  return `${chosen} of ${total} tools`;
}
