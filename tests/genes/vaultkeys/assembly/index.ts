// Test gene that declares three secrets and a tool that answers them, so a test can see
// what a value saved on the Secrets page reaches a gene with.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

const names: string[] = ["API_KEY", "PASSWORD", "USER_NAME"];

// "NAME=value" lines of the three secrets in the default profile.
function readSecrets(params: Map<string, string>): Orlune.ToolResponse {
  let out = "";
  for (let i = 0; i < names.length; i++) {
    out += names[i] + "=" + Orlune.getOrluneSecret(names[i]) + "\n";
  }
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "secrets";
  response.Data = out;
  return response;
}

function makeTool(): Orlune.ToolClass {
  const t = new Orlune.ToolClass();
  t.Name = "readSecrets";
  t.Title = "Read secrets";
  t.Description = "Answers the gene's three secrets.";
  t.Version = "1.0.0";
  t.Parameters = [];
  t.Tool = readSecrets;
  return t;
}

Orlune.Module.Tools = [makeTool()];
Orlune.Module.Secrets = names;
Orlune.Module.SecretsDescription = "Credentials of the vault test service.";
