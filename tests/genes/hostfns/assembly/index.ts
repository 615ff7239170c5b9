// Test gene for the host-function groups: one tool per group that hands the
// host's raw answers back, so tests see exactly what a gene sees. Where the SDK
// turns an answer into something else, the host function is imported directly.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

@external("regex", "newRegex")
declare function rawNewRegex(pattern: string): u32;
@external("regex", "regexMatch")
declare function rawRegexMatch(pattern: string, text: string): u32;
@external("regex", "regexMatchAll")
declare function rawRegexMatchAll(pattern: string, text: string): string | null;
@external("core", "getSecret")
declare function rawGetSecret(name: string): string | null;
@external("core", "getSecretForVariant")
declare function rawGetSecretForVariant(variant: string, name: string, key: string): string | null;
@external("core", "listSecretVariants")
declare function rawListSecretVariants(): string | null;
@external("core", "getSetting")
declare function rawGetSetting(name: string, type: string): string | null;
@external("core", "getSettingForVariant")
declare function rawGetSettingForVariant(variant: string, name: string, type: string): string | null;
@external("core", "listSettingVariants")
declare function rawListSettingVariants(): string | null;
@external("task", "reportProgress")
declare function rawReportProgress(progress: string, message: string): void;
@external("fileio", "readFile")
declare function readFileFromFileio(path: string): string | null;
@external("index", "readFile")
declare function readFileFromIndex(path: string): string | null;
@external("OrluneSDK", "readFile")
declare function readFileFromLegacy(path: string): string | null;
@external("fileio", "readFileAt")
declare function rawReadFileAt(path: string, posLow: u32, posHigh: u32, lenLow: u32, lenHigh: u32): string | null;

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

// "declare" set: declares the pattern first. Answers "<declared>|<match>|<all>".
function regex(params: Map<string, string>): Orlune.ToolResponse {
  const pattern = param(params, "pattern");
  const text = param(params, "text");
  const declared = param(params, "declare") == "true" ? rawNewRegex(pattern).toString() : "-";
  const match = rawRegexMatch(pattern, text).toString();
  return answer(declared + "|" + match + "|" + orNull(rawRegexMatchAll(pattern, text)));
}

function secrets(params: Map<string, string>): Orlune.ToolResponse {
  const op = param(params, "op");
  if (op == "get") return answer(orNull(rawGetSecret(param(params, "name"))));
  if (op == "variant") {
    return answer(orNull(rawGetSecretForVariant(param(params, "variant"), param(params, "name"), param(params, "key"))));
  }
  return answer(orNull(rawListSecretVariants()));
}

function settings(params: Map<string, string>): Orlune.ToolResponse {
  const op = param(params, "op");
  if (op == "get") return answer(orNull(rawGetSetting(param(params, "name"), param(params, "type"))));
  if (op == "variant") {
    return answer(orNull(rawGetSettingForVariant(param(params, "variant"), param(params, "name"), param(params, "type"))));
  }
  if (op == "sdk") {
    // What the SDK's typed getters make of the answers.
    let out = Orlune.getOrluneSettingString(param(params, "name"));
    out += "|" + Orlune.getOrluneSettingFloat(param(params, "number")).toString();
    out += "|" + (Orlune.getOrluneSettingBoolean(param(params, "flag")) ? "true" : "false");
    return answer(out);
  }
  return answer(orNull(rawListSettingVariants()));
}

function kv(params: Map<string, string>): Orlune.ToolResponse {
  const op = param(params, "op");
  const key = param(params, "key");
  if (op == "set") return answer(Orlune.kvSet(key, param(params, "value")).toString());
  if (op == "get") return answer(orNull(Orlune.kvGet(key)));
  if (op == "exists") return answer(Orlune.kvExists(key).toString());
  if (op == "delete") return answer(Orlune.kvDelete(key).toString());
  return answer(Orlune.kvKeysList().sort().join(","));
}

function clock(params: Map<string, string>): Orlune.ToolResponse {
  let out = orNull(Orlune.getSystemTime()) + "|" + Orlune.getUnixTime().toString();
  out += "|" + Orlune.getCurYear().toString() + "-" + Orlune.getCurMonth().toString() + "-" + Orlune.getCurDayInMonth().toString();
  out += "|" + Orlune.getCurHour().toString() + ":" + Orlune.getCurMinute().toString() + ":" + Orlune.getCurSecond().toString();
  out += "|" + Orlune.getCurWeek().toString() + "|" + Orlune.getCurDayOfYear().toString();
  return answer(out);
}

// Reports each "|"-separated progress text with the message "step <n>".
function progress(params: Map<string, string>): Orlune.ToolResponse {
  const reports = param(params, "reports").split("|");
  for (let i = 0; i < reports.length; i++) rawReportProgress(reports[i], "step " + i.toString());
  return answer(reports.length.toString());
}

function sleep(params: Map<string, string>): Orlune.ToolResponse {
  Orlune.Sleep(I32.parseInt(param(params, "seconds")));
  return answer("slept");
}

// The same file read through the three host modules that offer "readFile".
function modules(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  return answer(orNull(readFileFromFileio(path)) + "|" + orNull(readFileFromIndex(path)) + "|" + orNull(readFileFromLegacy(path)));
}

// readFileAt with the four halves as the gene passes them.
function rangedRaw(params: Map<string, string>): Orlune.ToolResponse {
  const pos = I64.parseInt(param(params, "pos"));
  const len = I64.parseInt(param(params, "len"));
  return answer(orNull(rawReadFileAt(param(params, "path"), <u32>pos, <u32>(pos >>> 32), <u32>len, <u32>(len >>> 32))));
}

function tool(name: string, run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Title = "Host " + name;
  t.Description = "Drives the " + name + " host functions.";
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

function makeProgressTask(): Orlune.TaskClass {
  const t = new Orlune.TaskClass();
  t.Name = "progressTask";
  t.Title = "Progress Task";
  t.Description = "Reports the progress texts it is given.";
  t.Version = "1.0.0";
  t.Task = progress;
  return t;
}

Orlune.Module.Tools = [
  tool("regex", regex),
  tool("secrets", secrets),
  tool("settings", settings),
  tool("kv", kv),
  tool("clock", clock),
  tool("progress", progress),
  tool("sleep", sleep),
  tool("modules", modules),
  tool("rangedRaw", rangedRaw),
];
Orlune.Module.Tasks = [makeProgressTask()];
