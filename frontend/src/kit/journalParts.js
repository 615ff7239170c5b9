// A journal comes to a page a bounded part at a time, newest first: a journal any MCP client
// writes may be far larger than a page can hold. Each shown text is a run of the file's bytes
// from `start` to its end; `start` 0 means the whole journal is shown. Shared by the Journal
// page and the journal monitor.

// The newest part of the journal.
export async function readNewestPart(service, name) {
  const part = await service.ReadJournalPart(name);
  return { text: part?.text ?? '', start: part?.start ?? 0 };
}

// `shown` with the part just before it in front.
export async function readOlderPart(service, name, shown) {
  const part = await service.ReadJournalPart(name, shown.start);
  return { text: (part?.text ?? '') + shown.text, start: part?.start ?? 0 };
}
