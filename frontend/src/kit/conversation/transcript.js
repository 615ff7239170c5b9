// The conversation as the page keeps it: messages {role: "user" | "flow", text,
// attachments: [{type, filename}], notAnswered, cut}. A message marked not answered stays
// in view but is never handed to a service again, so it reaches no model behind the
// person's back; nor is an answer cut off by a cancel (`cut`), which the flow's own
// conversation never took as an answer either. The services hold only role and text;
// generated images stay in the page, so a replayed conversation does not send their bytes
// back to the model.

const DATA_IMAGE = /!\[[^\]]*\]\(data:[^)]*\)/g;

export function userMessage(text, attachments = []) {
  return {
    role: 'user',
    text: String(text ?? ''),
    attachments: attachments.map((a) => ({ type: a.type, filename: a.filename || a.type })),
  };
}

export function flowMessage(text) {
  return { role: 'flow', text: String(text ?? '') };
}

// The words of an answer a cancel cut short, shown marked as cut off.
export function cutOffMessage(text) {
  return { ...flowMessage(text), cut: true };
}

// The messages with `sent` (one of them) marked as not answered.
export function markNotAnswered(messages, sent) {
  return messages.map((m) => (m === sent ? { ...m, notAnswered: true } : m));
}

// The entries a service's SetConversationHistory takes.
export function historyEntries(messages) {
  const out = [];
  for (const m of Array.isArray(messages) ? messages : []) {
    if (!m || (m.role !== 'user' && m.role !== 'flow') || m.notAnswered || m.cut) continue;
    const text = String(m.text ?? '').replace(DATA_IMAGE, '').trim();
    if (text) out.push({ role: m.role, text });
  }
  return out;
}

// Messages from a service's GetConversationHistory, for a page that kept none.
export function messagesFromHistory(entries) {
  const out = [];
  for (const e of Array.isArray(entries) ? entries : []) {
    const role = String(e?.role ?? '').toLowerCase();
    if (role === 'user') out.push(userMessage(e.text));
    else if (role === 'assistant' || role === 'flow') out.push(flowMessage(e.text));
  }
  return out;
}

// Messages read back from the page's store; anything malformed is dropped.
export function keptMessages(value) {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m) => m && (m.role === 'user' || m.role === 'flow') && typeof m.text === 'string')
    .map((m) => {
      if (m.role !== 'user') return m.cut === true ? cutOffMessage(m.text) : flowMessage(m.text);
      const kept = { role: 'user', text: m.text, attachments: Array.isArray(m.attachments) ? m.attachments : [] };
      return m.notAnswered === true ? { ...kept, notAnswered: true } : kept;
    });
}

// {mimeType, base64} of an image's data URL; null for any other address.
export function imageOfDataUrl(src) {
  const m = /^data:([^;,]*)(?:;[^,]*)?;base64,(.*)$/s.exec(String(src ?? ''));
  return m ? { mimeType: m[1] || 'image/png', base64: m[2] } : null;
}
