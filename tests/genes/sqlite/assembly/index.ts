// Test gene offering the template's SQLite notes example tools, and tools that
// drive the SQL host functions step by step on any engine.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import {
  sqliteNotesInit,
  sqliteNotesAdd,
  sqliteNotesList,
  sqliteNotesSearch,
  sqliteNotesDelete,
  sqliteNotesStats,
} from "./SQLiteExample";
import { sqlSteps, sqlBench } from "./steps";

Orlune.Module.Tools = [
  sqliteNotesInit,
  sqliteNotesAdd,
  sqliteNotesList,
  sqliteNotesSearch,
  sqliteNotesDelete,
  sqliteNotesStats,
  sqlSteps,
  sqlBench,
];
