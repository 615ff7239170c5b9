// Example prompt with parameters.
import * as Orlune from "@orlune/sdk/assembly/index";

function parameter(name: string, description: string, required: bool, maxLength: i32, values: string[] = []): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = description;
  p.Required = required;
  p.MaxLength = maxLength;
  p.Enum = values;
  return p;
}

function run(params: Map<string, string>): Orlune.PromptResponse {
  let text = "Write a short, friendly summary of the following choices.\nParameters:";
  const keys = params.keys();
  for (let i = 0; i < keys.length; i++) {
    text += "\nKey: " + keys[i] + ", Value: " + params.get(keys[i]);
  }
  const response = new Orlune.PromptResponse();
  response.Success = true;
  response.Message = "Prompt created";
  response.Data = text;
  return response;
}

function makePrompt(): Orlune.PromptClass {
  const prompt = new Orlune.PromptClass();
  prompt.Name = "orlunePromptX";
  prompt.Title = "Orlune Prompt";
  prompt.Description = "An example prompt that lists the values it was given.";
  prompt.Version = "1.0.0";
  const first = parameter("param 1", "One of three options.", true, -1, ["option1", "option2", "option3"]);
  first.Default = "option1";
  prompt.Parameters = [
    first,
    parameter("param 2", "Any text of up to 100 characters.", false, 100),
    parameter("param 3", "One of two options.", true, 75, ["optionA", "optionB"]),
  ];
  prompt.Prompt = run;
  return prompt;
}

export const orlunePromptX = makePrompt();
