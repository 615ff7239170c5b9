// Test gene with one tool, one setting and one secret, so that profiles of its settings and
// of its secrets can be stored and chosen for its tool; the tool answers what its call sees.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function seen(params: Map<string, string>): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "seen";
  response.Data =
    "greeting=" + Orlune.getOrluneSettingString("greeting") + "\nTOKEN=" + Orlune.getOrluneSecret("TOKEN");
  return response;
}

function makeTool(): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = "seen";
  t.Title = "Seen";
  t.Description = "Answers the setting and the secret its call sees.";
  t.Version = "1.0.0";
  t.Parameters = [];
  t.Tool = seen;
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
Orlune.Module.Settings = [setting("greeting", "hello")];
Orlune.Module.Secrets = ["TOKEN"];
Orlune.Module.SecretsDescription = "The token of the profiles test service.";
