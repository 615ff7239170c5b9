// Test gene for the bounds of the file functions: reads of whatever lies in its
// data space (a named pipe, a sparse file) that must end at once, and the
// truncation that makes a sparse file.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

// The whole file at "path"; fails when the host gave nothing.
function readWhole(params: Map<string, string>): Orlune.ToolResponse {
  const text = Orlune.ReadFile(param(params, "path"));
  return answer(text.length > 0, text.length > 0 ? "read" : "nothing read", text.length.toString());
}

// The file at "path" from its start to its end, as a range.
function readRange(params: Map<string, string>): Orlune.ToolResponse {
  const got = Orlune.readBytesAt(param(params, "path"), 0, -1);
  return answer(got.bytesRead > 0, got.bytesRead > 0 ? "read" : "nothing read", got.bytesRead.toString());
}

// Makes "path" a file of "size" bytes that holds nothing: a sparse file.
function makeSparse(params: Map<string, string>): Orlune.ToolResponse {
  const path = param(params, "path");
  Orlune.WriteFile(path, "");
  const ok = Orlune.truncateFileSync(path, I64.parseInt(param(params, "size")));
  return answer(ok, ok ? "truncated" : "truncate failed", "");
}

function tool(name: string, description: string, run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Title = name;
  t.Description = description;
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [
  tool("readWhole", "Reads a whole file of the data space.", readWhole),
  tool("readRange", "Reads a file of the data space as one range.", readRange),
  tool("makeSparse", "Makes a sparse file of a given size.", makeSparse),
];
