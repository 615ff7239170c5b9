// Test gene for the compatibility packages over the SDK: @orlune/fs, @orlune/http,
// @orlune/ws and @orlune/crypto.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import * as fs from "@orlune/fs/assembly/index";
import { FormData, Headers, RequestInit, fetchSync } from "@orlune/http/assembly/index";
import { WebSocket } from "@orlune/ws/assembly/index";
import { createCipheriv, createDecipheriv, createHash, scryptSync, pbkdf2Sync } from "@orlune/crypto/assembly/index";

function answer(data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "ok";
  response.Data = data;
  return response;
}

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

// Pure text work: form encoding and header merging.
function forms(params: Map<string, string>): Orlune.ToolResponse {
  const form = new FormData();
  form.append("a b", "é");
  form.append("x", "1");
  form.append("x", "2&3");
  const parsed = FormData.fromString("=skip&k=v%41+w&k=2&flag");
  const headers = new Headers();
  headers.append("Accept", "a");
  headers.append("accept", "b");
  headers.set("X-One", "1");
  let out = form.toString() + "\n";
  out += parsed.getAll("k").join("|") + "," + (parsed.get("flag") == "" ? "empty" : "?") + "," + parsed.keys().join("|") + "\n";
  out += headers.keys().join("|") + "=" + headers.values().join("|");
  return answer(out);
}

function fetchRun(params: Map<string, string>): Orlune.ToolResponse {
  const init = new RequestInit();
  init.method = "POST";
  init.headers.set("Content-Type", "text/plain");
  init.body = "ignored";
  if (param(params, "bytes") == "true") init.bodyBytes = Uint8Array.wrap(String.UTF8.encode("raw", false));
  const response = fetchSync("https://example.test/api", init);
  return answer(response.status.toString() + " " + response.statusText + " " + (response.ok ? "ok" : "not ok") + " " + response.text());
}

function filesRun(params: Map<string, string>): Orlune.ToolResponse {
  fs.writeFileSync("f.txt", "one");
  fs.appendFileSync("f.txt", "two");
  return answer(fs.readFileSync("f.txt") + " " + (fs.existsSync("f.txt") ? "exists" : "missing"));
}

function wsRun(params: Map<string, string>): Orlune.ToolResponse {
  const ws = new WebSocket("wss://example.test/");
  const before = ws.readyState;
  ws.send("hello");
  ws.close();
  return answer(before.toString() + " " + ws.readyState.toString());
}

function cryptoRun(params: Map<string, string>): Orlune.ToolResponse {
  const digest = createHash("sha256").update("ab").update("c").digest();
  const cipher = createCipheriv("aes-256-gcm", "k", "iv");
  cipher.update("plain");
  const before = cipher.isSuccess();
  cipher.final();
  const decipher = createDecipheriv("aes-256-gcm", "k", "iv");
  decipher.setAuthTag(cipher.getAuthTag());
  decipher.update(cipher.getCiphertext());
  decipher.final();
  const same = scryptSync("pw", "00", 16) == pbkdf2Sync("pw", "00", 310000, 16, "sha256");
  return answer(
    digest + " " + (before ? "early" : "pending") + " " + (decipher.isSuccess() ? decipher.getPlaintext() : "failed") +
      " " + (same ? "same" : "different"),
  );
}

function tool(name: string, run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [
  tool("forms", forms),
  tool("fetch", fetchRun),
  tool("files", filesRun),
  tool("ws", wsRun),
  tool("crypto", cryptoRun),
];
