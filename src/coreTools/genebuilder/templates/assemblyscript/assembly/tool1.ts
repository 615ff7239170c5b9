// Example tool: reads two gene secrets and works with files in the gene's data space.
import * as Orlune from "@orlune/sdk/assembly/index";

// Shows only the first two and last two characters of a secret.
function mask(secret: string): string {
  if (secret.length <= 4) return "****";
  return secret.substring(0, 2) + "..." + secret.substring(secret.length - 2);
}

function run(params: Map<string, string>): Orlune.ToolResponse {
  const secret1 = mask(Orlune.getOrluneSecret("Secret1"));
  const secret2 = mask(Orlune.getOrluneSecret("Secret2"));

  // Files live in the gene's own data space; paths are relative to it.
  Orlune.WriteFile("secret1.txt", secret1);
  const readBack = Orlune.ReadFile("secret1.txt");
  Orlune.DebugPrintln("Read back: " + readBack);
  Orlune.DeleteFile("secret1.txt");
  Orlune.WriteFile("secret2.txt", secret2);
  Orlune.RenameFile("secret2.txt", "secret2-renamed.txt");

  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "Tool executed successfully";
  response.Data = "Secrets " + secret1 + " " + secret2;
  return response;
}

function makeTool(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "orluneToolExampleSecretsReadWriteFiles";
  tool.Title = "Orlune Tool";
  tool.Description = "Reads the gene secrets Secret1 and Secret2 and writes, reads, renames and deletes files with them.";
  tool.Version = "1.0.0";
  tool.ReadOnly = false;
  tool.TaskSupport = "optional";
  tool.Tool = run;
  return tool;
}

export const orluneToolExampleSecretsReadWriteFiles = makeTool();
