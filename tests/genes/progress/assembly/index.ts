// Test gene with tasks only: the template's progress task, and a task record
// without a function.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import { taskProgressExample } from "./task1";

function makeEmptyTask(): Orlune.TaskClass {
  const task = new Orlune.TaskClass();
  task.Name = "taskWithoutFunction";
  task.Title = "Task Without Function";
  task.Description = "A task record whose function was never set.";
  return task;
}

Orlune.Module.Tasks = [taskProgressExample, makeEmptyTask()];
