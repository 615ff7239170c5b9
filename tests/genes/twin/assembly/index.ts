// Test gene for registration beside the edge gene: its tool "echo" has the name
// of the edge gene's first tool, its tool "twin" a name of its own.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function run(params: Map<string, string>): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "twin";
  return response;
}

function tool(name: string): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Title = "Twin " + name;
  t.Description = "Tool " + name + " of the twin gene.";
  t.Version = "1.0.0";
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [tool("echo"), tool("twin")];
