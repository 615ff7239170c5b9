// Test gene for the network host functions: one HTTP request through the SDK,
// a parallel batch, and a small script of websocket steps. Each tool answers
// what the gene saw, so tests check exactly what a gene gets.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

@external("http", "getHTTPResponseHeaders")
declare function rawResponseHeaders(): string | null;
@external("http", "getHTTPBodyAsBytes")
declare function rawBodyAsBytes(): string | null;
@external("websocket", "wsConnect")
declare function rawWsConnect(url: string): string | null;
@external("websocket", "wsConnectWithHeaders")
declare function rawWsConnectWithHeaders(url: string): string | null;
@external("websocket", "wsSend")
declare function rawWsSend(id: string, data: string, binary: u32): u32;
@external("websocket", "wsReceive")
declare function rawWsReceive(id: string, timeoutMs: u32): string | null;
@external("websocket", "wsClose")
declare function rawWsClose(id: string, code: u32, reason: string): u32;
@external("websocket", "wsGetState")
declare function rawWsGetState(id: string): u32;
@external("websocket", "wsGetError")
declare function rawWsGetError(): string | null;
@external("websocket", "wsPing")
declare function rawWsPing(id: string): u32;
@external("websocket", "wsSetHeader")
declare function rawWsSetHeader(name: string, value: string): void;

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function orNull(text: string | null): string {
  return text == null ? "<null>" : text;
}

function answer(data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "ok";
  response.Data = data;
  return response;
}

// Lines "Name: value" of the "headers" parameter, set on `target`.
function setHeadersOn(target: Orlune.httpHeaderList, text: string): void {
  if (text.length == 0) return;
  const lines = text.split("\n");
  for (let i = 0; i < lines.length; i++) {
    const colon = lines[i].indexOf(":");
    target.SetHeader(lines[i].substring(0, colon), lines[i].substring(colon + 1).trim());
  }
}

// The same, on the shared client.
function setHeaders(text: string): void {
  Orlune.HTTP.ClearHeaders();
  setHeadersOn(Orlune.HTTP, text);
}

// Answers "<status>|<headers told>|<body>|<header asked for>|<all headers>|<body in Base64>".
function fetch(params: Map<string, string>): Orlune.ToolResponse {
  setHeaders(param(params, "headers"));
  const url = param(params, "url");
  const method = param(params, "method");
  let response: Orlune.httpUtilFetchResponse;
  if (param(params, "bytes") == "true") {
    response = Orlune.FetchWithBytes(Orlune.HTTP, url, method, Uint8Array.wrap(String.UTF8.encode(param(params, "body"))));
  } else {
    response = Orlune.HTTP.Fetch(url, method, param(params, "body"));
  }
  const want = param(params, "want");
  let out = response.Status.toString() + "|" + response.Headers.size.toString();
  out += "|" + response.GetBodyAsString();
  out += "|" + (want.length > 0 ? response.GetHeader(want) : "");
  out += "|" + orNull(rawResponseHeaders());
  out += "|" + orNull(rawBodyAsBytes());
  return answer(out);
}

let told: string[] = [];

export function setMultiHTTPUtilFetchResponseStatus(requestID: u32, status: u32): void {
  told.push(requestID.toString() + ":" + status.toString());
}

// Every request of the batch carries the "headers" lines.
// Answers "<statuses told, in order>|<bodies>|<statuses read back>".
function multi(params: Map<string, string>): Orlune.ToolResponse {
  told = [];
  const urls = param(params, "urls").split("\n");
  const requests: Orlune.httpMultiUtil[] = [];
  for (let i = 0; i < urls.length; i++) {
    const r = new Orlune.httpMultiUtil();
    setHeadersOn(r, param(params, "headers"));
    r.BuildRequest(urls[i], "GET", "");
    requests.push(r);
  }
  Orlune.ExecuteAllMultiHTTPRequests();
  const bodies: string[] = [];
  const statuses: string[] = [];
  for (let i = 0; i < requests.length; i++) {
    const response = requests[i].GetResponse();
    bodies.push(response.GetBodyAsString());
    statuses.push(response.GetStatus().toString());
  }
  Orlune.ClearAllMultiHTTPRequests();
  return answer(told.join(",") + "|" + bodies.join(",") + "|" + statuses.join(","));
}

@external("http-multi", "getMultiHTTPRequestID")
declare function rawMultiID(): u32;
@external("http-multi", "buildMultiHTTPRequest")
declare function rawMultiBuild(id: u32, action: string, key: string, value: string): void;
@external("http-multi", "executeMultiHTTPRequest")
declare function rawMultiExecute(): void;
@external("http-multi", "getMultiHTTPResponseStatus")
declare function rawMultiStatus(id: u32): u32;
@external("http-multi", "clearMultiHTTPRequests")
declare function rawMultiClear(): void;

// One request built on a batch of one, run twice, an out-of-range number
// read, the batch cleared and run empty. Answers
// "<id>|<status>|<status of number 5>|<id after clearing>|<status of the old id>".
function multiEdges(params: Map<string, string>): Orlune.ToolResponse {
  told = [];
  const id = rawMultiID();
  rawMultiBuild(id, "seturl", "", param(params, "urls"));
  rawMultiBuild(5, "setmethod", "", "POST");
  rawMultiExecute();
  rawMultiExecute();
  let out = id.toString() + "|" + rawMultiStatus(id).toString() + "|" + rawMultiStatus(5).toString();
  rawMultiClear();
  rawMultiExecute();
  out += "|" + rawMultiID().toString();
  rawMultiClear();
  out += "|" + rawMultiStatus(id).toString();
  return answer(out);
}

// Numbers "count" requests of "url", runs them and leaves the bodies unread.
// Answers "<numbers granted>|<statuses 200 told>|<other statuses told>".
function multiCount(params: Map<string, string>): Orlune.ToolResponse {
  told = [];
  const url = param(params, "url");
  const count = I32.parseInt(param(params, "count"));
  let granted = 0;
  for (let i = 0; i < count; i++) {
    const id = rawMultiID();
    if (id == 0xFFFFFFFF) continue;
    granted++;
    rawMultiBuild(id, "seturl", "", url);
  }
  rawMultiExecute();
  let ok = 0;
  for (let i = 0; i < told.length; i++) if (told[i].endsWith(":200")) ok++;
  rawMultiClear();
  return answer(granted.toString() + "|" + ok.toString() + "|" + (told.length - ok).toString());
}

// Runs one websocket step per line of "steps"; answers one line per step.
// Steps: "connect URL", "connecth URL", "use ID", "header NAME VALUE",
// "send TEXT...", "sendbin TEXT...", "recv MS", "close CODE REASON...",
// "state", "ping", "error". The current connection is the last connected or used.
function websocket(params: Map<string, string>): Orlune.ToolResponse {
  const steps = param(params, "steps").split("\n");
  const out: string[] = [];
  let id = "";
  for (let i = 0; i < steps.length; i++) {
    const step = steps[i];
    const space = step.indexOf(" ");
    const verb = space < 0 ? step : step.substring(0, space);
    const rest = space < 0 ? "" : step.substring(space + 1);
    if (verb == "connect" || verb == "connecth") {
      id = orNull(verb == "connect" ? rawWsConnect(rest) : rawWsConnectWithHeaders(rest));
      out.push(id);
    } else if (verb == "use") {
      id = rest;
      out.push(id);
    } else if (verb == "header") {
      const at = rest.indexOf(" ");
      rawWsSetHeader(rest.substring(0, at), rest.substring(at + 1));
      out.push("staged");
    } else if (verb == "send" || verb == "sendbin") {
      out.push(rawWsSend(id, rest, verb == "sendbin" ? 1 : 0).toString());
    } else if (verb == "recv") {
      out.push(orNull(rawWsReceive(id, <u32>I32.parseInt(rest))));
    } else if (verb == "close") {
      const at = rest.indexOf(" ");
      const code = <u32>I32.parseInt(at < 0 ? rest : rest.substring(0, at));
      out.push(rawWsClose(id, code, at < 0 ? "" : rest.substring(at + 1)).toString());
    } else if (verb == "state") {
      out.push(rawWsGetState(id).toString());
    } else if (verb == "ping") {
      out.push(rawWsPing(id).toString());
    } else if (verb == "error") {
      out.push(orNull(rawWsGetError()));
    }
  }
  return answer(out.join("\n"));
}

function tool(name: string, params: string[], run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  for (let i = 0; i < params.length; i++) {
    const p = new Orlune.ToolParameter();
    p.Name = params[i];
    p.Description = "The " + params[i] + ".";
    t.Parameters.push(p);
  }
  t.Name = name;
  t.Title = "Net " + name;
  t.Description = "Drives the " + name + " host functions.";
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [
  tool("fetch", ["url", "method", "body", "headers", "bytes", "want"], fetch),
  tool("multi", ["urls", "headers"], multi),
  tool("websocket", ["steps"], websocket),
  tool("multiEdges", ["urls"], multiEdges),
  tool("multiCount", ["url", "count"], multiCount),
];
