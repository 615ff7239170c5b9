// Test gene whose start code reads a setting: its one tool answers what the start code read,
// so a call shows whether its instance began from start code that saw the current value.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

const textAtStart: string = Orlune.getOrluneSettingString("text");

function atStart(params: Map<string, string>): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "at start";
  response.Data = "text=" + textAtStart;
  return response;
}

function makeTool(): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = "atStart";
  t.Title = "At start";
  t.Description = "Answers the setting that the start code read.";
  t.Version = "1.0.0";
  t.Parameters = [];
  t.Tool = atStart;
  return t;
}

function setting(name: string, fallback: string): Orlune.GeneSetting {
  const s = new Orlune.GeneSetting();
  s.Name = name;
  s.Type = "string";
  s.Description = "Setting " + name + ".";
  s.DefaultValue = fallback;
  return s;
}

Orlune.Module.Tools = [makeTool()];
Orlune.Module.Settings = [setting("text", "hello")];
