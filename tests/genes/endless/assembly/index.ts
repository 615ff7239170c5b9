// Test gene for calls that never end by themselves: one spins without ever calling the
// host (only terminating its instance stops it), one calls the host in a loop (it stops at
// its next host call once cancelled); a quick tool answers at once beside them.
import * as Orlune from "@orlune/sdk/assembly/index";
import { getUnixTime } from "@orlune/sdk/assembly/system";
export * from "@orlune/sdk/assembly/index";

function answer(message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = message;
  response.Data = data;
  return response;
}

function spin(params: Map<string, string>): Orlune.ToolResponse {
  let n: i64 = 0;
  while (!params.has("never")) n++;
  return answer("spin", n.toString());
}

function tick(params: Map<string, string>): Orlune.ToolResponse {
  let last: i64 = 0;
  while (!params.has("never")) last = getUnixTime();
  return answer("tick", last.toString());
}

function quick(params: Map<string, string>): Orlune.ToolResponse {
  return answer("quick", "done");
}

function tool(name: string, description: string, run: (params: Map<string, string>) => Orlune.ToolResponse): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = name;
  t.Title = "Endless " + name;
  t.Description = description;
  t.Version = "1.0.0";
  t.Parameters = [];
  t.Tool = run;
  return t;
}

Orlune.Module.Tools = [
  tool("spin", "Loops without calling the host until its instance is terminated.", spin),
  tool("tick", "Calls the host clock in a loop until the call is cancelled.", tick),
  tool("quick", "Answers at once.", quick),
];
