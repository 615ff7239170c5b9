// Example gene settings: one of each kind, and one with a kind the application
// does not know (reported as "invalid" and ignored).
import * as Orlune from "@orlune/sdk/assembly/index";

function setting(
  name: string,
  type: string,
  description: string,
  defaultValue: string,
  min: f64 = 0,
  max: f64 = 0,
  step: f64 = 0,
  options: string[] = [],
): Orlune.GeneSetting {
  const s = new Orlune.GeneSetting();
  s.Name = name;
  s.Type = type;
  s.Description = description;
  s.DefaultValue = defaultValue;
  s.Min = min;
  s.Max = max;
  s.Step = step;
  s.Options = options;
  return s;
}

export const settingsDefinition: Orlune.GeneSetting[] = [
  setting("exampleSetting1", "string", "A single line of text.", "defaultValue1"),
  setting("exampleSetting2", "number", "A number.", "10", 0, 0, 1),
  setting("exampleSetting3", "boolean", "A switch that is on or off.", "true"),
  setting("exampleSetting4", "list", "One value chosen from a list.", "option1", 0, 0, 0, [
    "option1",
    "option2",
    "option3",
  ]),
  setting("exampleSetting5", "range", "A number between a lower and an upper bound.", "5", 1, 10, 1),
  setting("exampleSetting6", "text", "A text of several lines.", "First line\nSecond line\nThird line"),
  setting("exampleSetting7", "invalidType", "A setting with a kind the application does not know.", "someValue"),
];

// Settings can be read while the module starts, before any item runs.
export const exampleSetting1AtStart: string = Orlune.getOrluneSettingString("exampleSetting1");
