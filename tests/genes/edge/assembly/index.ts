// Test gene for the gene runtime: items with icons, parameters, secrets, settings
// and a flow, and tools that echo, trap, spin, sleep, answer large or non-ASCII
// texts, or have no function.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function param(params: Map<string, string>, name: string, fallback: string = ""): string {
  return params.has(name) ? params.get(name) : fallback;
}

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

// The parameters as "key=value" lines in key order.
function describe(params: Map<string, string>): string {
  const keys = params.keys().sort();
  let out = "";
  for (let i = 0; i < keys.length; i++) out += keys[i] + "=" + params.get(keys[i]) + "\n";
  return out;
}

function echo(params: Map<string, string>): Orlune.ToolResponse {
  return answer(true, "echo", describe(params));
}

function fail(params: Map<string, string>): Orlune.ToolResponse {
  throw new Error("deliberate failure");
}

function spin(params: Map<string, string>): Orlune.ToolResponse {
  let n: i64 = 0;
  while (param(params, "never") != "stop") n++;
  return answer(true, "spin", n.toString());
}

function sleep(params: Map<string, string>): Orlune.ToolResponse {
  Orlune.Sleep(I32.parseInt(param(params, "seconds", "1")));
  return answer(true, "slept", "");
}

function big(params: Map<string, string>): Orlune.ToolResponse {
  return answer(true, "big", "x".repeat(I32.parseInt(param(params, "size", "1000000"))));
}

function unicode(params: Map<string, string>): Orlune.ToolResponse {
  return answer(true, "Grüße 😀", "€ 10 — naïve café");
}

function settings(params: Map<string, string>): Orlune.ToolResponse {
  let out = "text=" + Orlune.getOrluneSettingString("text") + "\n";
  out += "count=" + Orlune.getOrluneSettingInteger("count").toString() + "\n";
  out += "ratio=" + Orlune.getOrluneSettingFloat("ratio").toString() + "\n";
  out += "enabled=" + (Orlune.getOrluneSettingBoolean("enabled") ? "true" : "false") + "\n";
  out += "secret=" + (Orlune.getOrluneSecret("API_KEY").length > 0 ? "set" : "unset");
  return answer(true, "settings", out);
}

function parameter(name: string, required: bool, fallback: string, values: string[] = []): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = "Parameter " + name + ".";
  p.Required = required;
  p.Default = fallback;
  p.Enum = values;
  return p;
}

function tool(name: string, run: ((params: Map<string, string>) => Orlune.ToolResponse) | null, parameters: Orlune.ToolParameter[] = []): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Title = "Edge " + name;
  t.Description = "Edge-case tool " + name + ".";
  t.Version = "2.0.0";
  t.Parameters = parameters;
  t.Tool = run;
  return t;
}

function makeEcho(): Orlune.ToolClass {
  const t = tool("echo", echo, [
    parameter("text", true, ""),
    parameter("mode", false, "plain", ["plain", "fancy"]),
  ]);
  t.Parameters[0].MinLength = 1;
  t.Parameters[0].MaxLength = 200;
  t.ReadOnly = true;
  t.Destructive = false;
  t.Idempotent = true;
  t.Cacheable = true;
  t.OpenWorld = false;
  t.TaskSupport = "optional";
  const icon = new Orlune.ToolIconClass();
  icon.Src = "data:image/png;base64,iVBORw0KGgo=";
  icon.MIMEType = "image/png";
  icon.Sizes = ["48x48", "any"];
  t.Icons = [icon];
  return t;
}

function setting(name: string, type: string, fallback: string): Orlune.GeneSetting {
  const s = new Orlune.GeneSetting();
  s.Name = name;
  s.Type = type;
  s.Description = "Setting " + name + ".";
  s.DefaultValue = fallback;
  return s;
}

function makeFlow(): Orlune.FlowClass {
  const f = new Orlune.FlowClass();
  f.Version = "1.0.0";
  f.Name = "RWRnZSBGbG93"; // "Edge Flow"
  f.Description = "QSBmbG93IGZvciB0ZXN0cw=="; // "A flow for tests"
  f.FlowDefinition = "e30="; // "{}"
  return f;
}

function promptRun(params: Map<string, string>): Orlune.PromptResponse {
  const response = new Orlune.PromptResponse();
  response.Success = true;
  response.Message = "prompt";
  response.Data = describe(params);
  return response;
}

function makePrompt(): Orlune.PromptClass {
  const p = new Orlune.PromptClass();
  p.Name = "echoPrompt";
  p.Title = "Echo Prompt";
  p.Description = "Lists its parameters.";
  p.Version = "1.0.0";
  p.Parameters = [parameter("topic", true, "")];
  p.Prompt = promptRun;
  return p;
}

function resourceRun(params: Map<string, string>): Orlune.ResourceResponse {
  const response = new Orlune.ResourceResponse();
  response.Success = true;
  response.Message = "resource";
  response.Data = describe(params);
  return response;
}

function makeResource(name: string, run: ((params: Map<string, string>) => Orlune.ResourceResponse) | null): Orlune.ResourceClass {
  const r = new Orlune.ResourceClass();
  r.Name = name;
  r.Title = "Edge " + name;
  r.Description = "Edge-case resource " + name + ".";
  r.MimeType = "text/markdown";
  r.Resource = run;
  return r;
}

function taskRun(params: Map<string, string>): Orlune.ToolResponse {
  Orlune.ReportProgress(0.5, "half way");
  Orlune.ReportProgress(1.0, "done");
  return answer(true, "task", describe(params));
}

function makeTask(): Orlune.TaskClass {
  const t = new Orlune.TaskClass();
  t.Name = "echoTask";
  t.Title = "Echo Task";
  t.Description = "Reports progress twice and lists its parameters.";
  t.Version = "1.0.0";
  t.Parameters = [parameter("items", false, "3", ["1", "3", "5"])];
  t.Task = taskRun;
  return t;
}

Orlune.Module.Tools = [
  makeEcho(),
  tool("noFunction", null),
  tool("fail", fail),
  tool("spin", spin),
  tool("sleep", sleep, [parameter("seconds", false, "1")]),
  tool("big", big, [parameter("size", false, "1000000")]),
  tool("unicode", unicode),
  tool("settings", settings),
];
Orlune.Module.Prompts = [makePrompt()];
Orlune.Module.Resources = [makeResource("echoResource", resourceRun), makeResource("noResource", null)];
Orlune.Module.Tasks = [makeTask()];
Orlune.Module.Flows = [makeFlow()];
Orlune.Module.Secrets = ["API_KEY", "API_TOKEN"];
Orlune.Module.SecretsDescription = "Keys of the edge-case service.";
Orlune.Module.Settings = [
  setting("text", "string", "hello"),
  setting("count", "number", "3"),
  setting("ratio", "range", "0.5"),
  setting("enabled", "boolean", "true"),
];
