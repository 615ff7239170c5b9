// Test gene whose only setting has a type the settings page cannot edit.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";

function colour(): Orlune.GeneSetting {
  const s = new Orlune.GeneSetting();
  s.Name = "colour";
  s.Type = "colour";
  s.Description = "A colour, which no editor knows.";
  s.DefaultValue = "red";
  return s;
}

Orlune.Module.Settings = [colour()];
