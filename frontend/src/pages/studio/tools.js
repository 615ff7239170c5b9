// A block's tool selection as its node carries it: "toolsPinned" and "tools" (names with
// their permissions), which the service turns into the block's tools, and the page's own
// copy "tool_selection", whose entries also keep each tool's variants. A node opened from a
// file also carries the selection as the file holds it ("storedToolSelection"), which Save
// writes back until the person changes the selection here.

// Names stay as written: the engine matches them byte for byte, so " a " is not the tool a.
const entryOf = (t) => (typeof t === 'string' ? { name: t } : t && typeof t === 'object' ? { ...t, name: String(t.name || '') } : null);

export function selectionOf(data) {
  const d = data || {};
  const sel = d.tool_selection && typeof d.tool_selection === 'object' ? d.tool_selection : null;
  const pinned = Boolean(d.toolsPinned === true || String(d.toolsPinned).toLowerCase() === 'true' || (sel && sel.pinned === true));
  const source = sel && Array.isArray(sel.tools) && sel.tools.length ? sel.tools : Array.isArray(d.tools) ? d.tools : [];
  const seen = new Set();
  const tools = [];
  for (const t of source) {
    const e = entryOf(t);
    if (e && e.name.trim() && !seen.has(e.name)) {
      seen.add(e.name);
      tools.push(e);
    }
  }
  return { pinned, tools };
}

// The node data keys of a selection.
export function selectionPatch(pinned, tools) {
  const clean = tools.map((t) => {
    const e = { name: t.name };
    if (t.permission) e.permission = t.permission;
    if (t.settings_variant) e.settings_variant = t.settings_variant;
    if (t.secrets_variant) e.secrets_variant = t.secrets_variant;
    return e;
  });
  return {
    storedToolSelection: undefined,
    toolsPinned: pinned,
    toolSelectionPinned: pinned,
    tools: clean.map((t) => (t.permission ? { name: t.name, permission: t.permission } : { name: t.name })),
    tool_selection: { pinned, tools: pinned ? clean : [] },
  };
}
