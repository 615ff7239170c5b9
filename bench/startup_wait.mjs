// The client side of bench/startup.sh: waits until the MCP server at URL answers, then until
// the tool PREFIX0000 ... PREFIX(N-1) of each of N genes has answered a call, over one
// keep-alive connection (a process per request would cost more than what it waits for).
//   node bench/startup_wait.mjs URL N PREFIX
const [url, count, prefix] = process.argv.slice(2);
if (!url || !count || !prefix) {
  console.error('usage: node bench/startup_wait.mjs URL N PREFIX');
  process.exit(2);
}
const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
const pause = () => new Promise((resolve) => setTimeout(resolve, 2));

async function post(session, body) {
  const response = await fetch(url, {
    method: 'POST',
    headers: session ? { ...headers, 'Mcp-Session-Id': session } : headers,
    body: JSON.stringify({ jsonrpc: '2.0', ...body }),
  });
  return { session: response.headers.get('mcp-session-id'), text: await response.text() };
}

let session = null;
while (!session) {
  try {
    ({ session } = await post(null, {
      id: 1,
      method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'bench', version: '1' } },
    }));
  } catch {
    await pause();
  }
}
await post(session, { method: 'notifications/initialized' });
for (let i = 0; i < Number(count); i++) {
  const name = prefix + String(i).padStart(4, '0');
  for (;;) {
    const { text } = await post(session, { id: 2, method: 'tools/call', params: { name, arguments: { length: '8' } } });
    if (text.includes('UUID: ')) break;
    await pause();
  }
}
