// Test gene for memory given back after calls: a tool that grows its linear
// memory by a number of MiB and writes to one page in every "stride" pages of
// the growth, so that those pages are really taken from the system.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function grow(params: Map<string, string>): Orlune.ToolResponse {
  const mib = I32.parseInt(params.has("mib") ? params.get("mib") : "1");
  const start = <usize>memory.size() << 16;
  const response = new Orlune.ToolResponse();
  if (memory.grow(mib * 16) < 0) {
    response.Success = false;
    response.Message = "cannot grow";
    return response;
  }
  const end = <usize>memory.size() << 16;
  const stride = <usize>I32.parseInt(params.has("stride") ? params.get("stride") : "1") << 12;
  for (let at = start; at < end; at += stride) store<u8>(at, 1);
  response.Success = true;
  response.Message = "grown";
  response.Data = (end >> 20).toString();
  return response;
}

const t = new Orlune.ToolClass();
t.Name = "grow";
t.Title = "Grow";
t.Description = "Grows memory by the given MiB and touches every page.";
t.Version = "1.0.0";
const p = new Orlune.ToolParameter();
p.Name = "mib";
p.Description = "MiB to grow by.";
p.Default = "1";
const q = new Orlune.ToolParameter();
q.Name = "stride";
q.Description = "Touch one 4 KiB page in this many.";
q.Default = "1";
t.Parameters = [p, q];
t.Tool = grow;
Orlune.Module.Tools = [t];
