// Test gene offering the template's SQLite notes example tools.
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

Orlune.Module.Tools = [
  sqliteNotesInit,
  sqliteNotesAdd,
  sqliteNotesList,
  sqliteNotesSearch,
  sqliteNotesDelete,
  sqliteNotesStats,
];
