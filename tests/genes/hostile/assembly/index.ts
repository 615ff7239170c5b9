// Test gene that asks the host for more than it should give: SQL that builds
// huge values, documents converted whole, key derivations with large costs and
// folder listings. Each tool answers "ok ..." with what it got or "error ..."
// with the reason the host gave, so tests see exactly what a gene sees.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function answer(data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "done";
  response.Data = data;
  return response;
}

// Runs "query" on a SQLite database in memory.
function sql(params: Map<string, string>): Orlune.ToolResponse {
  if (Orlune.SQL_Open("sqlite", ":memory:").length == 0) return answer("error " + Orlune.SQL_GetError());
  if (!Orlune.SQL_Query(param(params, "query"))) return answer("error " + Orlune.SQL_GetError());
  return answer("ok " + Orlune.SQL_GetResult().rows.length.toString());
}

// The data space's file "path" as Markdown.
function convert(params: Map<string, string>): Orlune.ToolResponse {
  const markdown = Orlune.readFileAsMarkdown(param(params, "path"));
  if (markdown.length == 0) return answer("error " + Orlune.markdownError());
  return answer("ok " + markdown.length.toString());
}

// An Argon2id key with "memory" KiB and "passes" passes.
function derive(params: Map<string, string>): Orlune.ToolResponse {
  const key = Orlune.argon2id("password", "0011223344556677", I32.parseInt(param(params, "passes")),
    I32.parseInt(param(params, "memory")), 1, 32);
  return answer(key.length > 0 ? "ok " + key.length.toString() : "error no key");
}

// The names in the data space's folder "path".
function list(params: Map<string, string>): Orlune.ToolResponse {
  const listing = Orlune.ListFiles(param(params, "path"));
  return answer(listing.length > 0 ? "ok " + listing.length.toString() : "error nothing listed");
}

// Makes "count" empty files in the folder "path".
function fill(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  const count = I32.parseInt(param(params, "count"));
  for (let i = 0; i < count; i++) Orlune.WriteFile(path + "/f" + i.toString(), "");
  return answer("ok " + count.toString());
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
  t.Title = "Hostile " + name;
  t.Description = "Asks the host for much through " + name + ".";
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [
  tool("sql", ["query"], sql),
  tool("convert", ["path"], convert),
  tool("derive", ["memory", "passes"], derive),
  tool("list", ["path"], list),
  tool("fill", ["path", "count"], fill),
];
