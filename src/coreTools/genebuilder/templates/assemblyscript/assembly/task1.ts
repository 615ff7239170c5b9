// Example task: reports its progress step by step.
import * as Orlune from "@orlune/sdk/assembly/index";

function stepCount(params: Map<string, string>): i32 {
  const text = params.has("steps") ? params.get("steps") : "5";
  const steps = I32.parseInt(text);
  if (steps <= 0) return 5;
  return min(steps, 20);
}

function run(params: Map<string, string>): Orlune.ToolResponse {
  const steps = stepCount(params);
  for (let i = 1; i <= steps; i++) {
    Orlune.ReportProgress(<f64>i / <f64>steps, "Processing step " + i.toString() + " of " + steps.toString());
  }
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = "Completed " + steps.toString() + " steps";
  response.Data = response.Message;
  return response;
}

function makeTask(): Orlune.TaskClass {
  const task = new Orlune.TaskClass();
  task.Name = "taskProgressExample";
  task.Title = "Task Progress Example";
  task.Description = "Counts through a number of steps and reports progress after each.";
  task.Version = "1.0.0";
  task.ReadOnly = true;
  task.Destructive = false;
  task.Idempotent = true;
  task.OpenWorld = false;
  const steps = new Orlune.ToolParameter();
  steps.Name = "steps";
  steps.Description = "Number of steps, 1 to 20.";
  steps.Default = "5";
  task.Parameters = [steps];
  task.Task = run;
  return task;
}

export const taskProgressExample = makeTask();
