// Test gene whose start code never ends: registering it can only fail, by the
// bounds of a gene call, while other genes load beside it.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function run(params: Map<string, string>): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  return response;
}

const t = new Orlune.ToolClass();
t.Name = "stuckTool";
t.Title = "Stuck";
t.Description = "Never offered: the gene's start code does not end.";
t.Version = "1.0.0";
t.Tool = run;
Orlune.Module.Tools = [t];

let turns: i64 = 0;
while (turns >= 0) turns = (turns + 1) & 0xFFFF;
