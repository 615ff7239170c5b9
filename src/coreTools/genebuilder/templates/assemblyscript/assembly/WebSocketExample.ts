// Example tools: websocket connections. A connection lasts one call, except the
// one wsPersistent keeps by storing its id in the session key-value store.
import * as Orlune from "@orlune/sdk/assembly/index";

const ECHO_URL = "wss://echo.websocket.org";

function paramOr(params: Map<string, string>, name: string, fallback: string): string {
  return params.has(name) && params.get(name).length > 0 ? params.get(name) : fallback;
}

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

function textParameter(name: string, description: string, fallback: string = ""): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = description;
  p.Default = fallback;
  return p;
}

function makeTool(name: string, title: string, description: string, parameters: Orlune.ToolParameter[]): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = name;
  tool.Title = title;
  tool.Description = description;
  tool.Version = "1.0.0";
  tool.Destructive = false;
  tool.Parameters = parameters;
  return tool;
}

function echoRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  const message = paramOr(params, "message", "Hello from Orlune!");
  const ws = new Orlune.WebSocket();
  if (!ws.connect(url)) return answer(false, "Connection failed: " + ws.lastError(), "");
  ws.send(message);
  let out = "Sent: " + message;
  // Some echo servers greet first; read until the message comes back or nothing arrives.
  for (let i = 0; i < 3; i++) {
    const reply = ws.receive(5000);
    if (reply == null) break;
    out += "\nReceived: " + reply.data;
    if (reply.data == message) break;
  }
  ws.close();
  return answer(true, "Echo exchange done", out);
}

function infoRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  const ws = new Orlune.WebSocket();
  const connected = ws.connect(url);
  let out = "URL: " + ws.url() + "\nConnected: " + (connected ? "true" : "false");
  out += "\nConnection id: " + ws.connectionId() + "\nReady state: " + ws.readyState().toString();
  if (!connected) out += "\nError: " + ws.lastError();
  ws.close();
  out += "\nReady state after close: " + ws.readyState().toString();
  return answer(connected, connected ? "Connection info" : "Connection failed", out);
}

function conversationRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  const messages = paramOr(params, "messages", "one,two,three").split(",");
  const ws = new Orlune.WebSocket();
  if (!ws.connect(url)) return answer(false, "Connection failed: " + ws.lastError(), "");
  let out = "";
  for (let i = 0; i < messages.length; i++) {
    const message = messages[i].trim();
    ws.send(message);
    const reply = ws.receive(5000);
    out += "Sent: " + message + ", received: " + (reply == null ? "(nothing)" : reply.data) + "\n";
  }
  ws.close();
  return answer(true, "Conversation done", out);
}

function authRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  const token = paramOr(params, "token", "");
  const ws = new Orlune.WebSocket();
  ws.clearHeaders();
  if (token.length > 0) ws.setHeader("Authorization", "Bearer " + token);
  if (!ws.connectWithHeaders(url)) return answer(false, "Connection failed: " + ws.lastError(), "");
  ws.close();
  return answer(true, "Connected with headers", "Connected to " + url);
}

function pingRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  let count = I32.parseInt(paramOr(params, "count", "3"));
  if (count <= 0) count = 3;
  const ws = new Orlune.WebSocket();
  if (!ws.connect(url)) return answer(false, "Connection failed: " + ws.lastError(), "");
  let ok = 0;
  for (let i = 0; i < count; i++) {
    if (ws.ping()) ok++;
  }
  ws.close();
  return answer(ok == count, "Pings sent", ok.toString() + " of " + count.toString() + " pings succeeded");
}

const PERSISTENT_KEY = "ws_persistent_conn";

function persistentRun(params: Map<string, string>): Orlune.ToolResponse {
  const url = paramOr(params, "url", ECHO_URL);
  const existing = Orlune.kvGet(PERSISTENT_KEY);
  let id = existing == null ? "" : existing;
  if (paramOr(params, "disconnect", "false") == "true") {
    if (id.length > 0) Orlune.WS_Close(id);
    Orlune.kvDelete(PERSISTENT_KEY);
    return answer(true, "Disconnected", "");
  }
  if (id.length == 0 || !Orlune.WS_IsOpen(id)) {
    const fresh = Orlune.wsConnect(url);
    id = fresh == null ? "" : fresh;
    if (id.length == 0) return answer(false, "Connection failed: " + Orlune.WS_GetError(), "");
    Orlune.kvSet(PERSISTENT_KEY, id);
  }
  const message = paramOr(params, "message", "Hello again from Orlune!");
  Orlune.WS_Send(id, message);
  const reply = Orlune.WS_Receive(id, 5000);
  return answer(true, "Message exchanged on " + id, reply == null ? "" : reply.data);
}

function makeEcho(): Orlune.ToolClass {
  const tool = makeTool("wsEchoTest", "WebSocket Echo", "Sends a message to an echo server and reads the answer.", [
    textParameter("url", "Websocket URL.", ECHO_URL),
    textParameter("message", "Message to send.", "Hello from Orlune!"),
  ]);
  tool.Tool = echoRun;
  return tool;
}

function makeInfo(): Orlune.ToolClass {
  const tool = makeTool("wsConnectionInfo", "WebSocket Connection Info", "Connects and reports the connection state.", [
    textParameter("url", "Websocket URL.", ECHO_URL),
  ]);
  tool.Tool = infoRun;
  return tool;
}

function makeConversation(): Orlune.ToolClass {
  const tool = makeTool("wsConversation", "WebSocket Conversation", "Sends several messages one by one.", [
    textParameter("url", "Websocket URL.", ECHO_URL),
    textParameter("messages", "Comma-separated messages.", "one,two,three"),
  ]);
  tool.Tool = conversationRun;
  return tool;
}

function makeAuth(): Orlune.ToolClass {
  const tool = makeTool("wsWithAuth", "WebSocket With Auth", "Connects sending a token as the Authorization header.", [
    textParameter("url", "Websocket URL.", ECHO_URL),
    textParameter("token", "Bearer token."),
  ]);
  tool.Tool = authRun;
  return tool;
}

function makePing(): Orlune.ToolClass {
  const tool = makeTool("wsPingTest", "WebSocket Ping", "Sends a number of pings.", [
    textParameter("url", "Websocket URL.", ECHO_URL),
    textParameter("count", "Number of pings.", "3"),
  ]);
  tool.Tool = pingRun;
  return tool;
}

function makePersistent(): Orlune.ToolClass {
  const tool = makeTool(
    "wsPersistent",
    "WebSocket Persistent",
    "Keeps one connection across calls of the same session; disconnect=true closes it.",
    [
      textParameter("url", "Websocket URL.", ECHO_URL),
      textParameter("message", "Message to send."),
      textParameter("disconnect", "true to close the connection.", "false"),
    ],
  );
  tool.Tool = persistentRun;
  return tool;
}

export const wsEchoTest = makeEcho();
export const wsConnectionInfo = makeInfo();
export const wsConversation = makeConversation();
export const wsWithAuth = makeAuth();
export const wsPingTest = makePing();
export const wsPersistent = makePersistent();
