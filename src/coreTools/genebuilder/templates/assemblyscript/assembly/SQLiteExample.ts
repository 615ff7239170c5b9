// Example tools (not registered by index.ts): notes in a SQLite database.
// The database file lies in the gene's data space, so the notes outlive the call;
// every call opens it, as each call runs in a fresh module instance and its
// connections close when the call ends.
//
// To use them, import the tools in index.ts and add them to Orlune.Module.Tools.
import * as Orlune from "@orlune/sdk/assembly/index";

const DATABASE = "notes.db";

const CREATE_TABLE =
  "CREATE TABLE IF NOT EXISTS notes (" +
  "id INTEGER PRIMARY KEY AUTOINCREMENT, " +
  "title TEXT NOT NULL, " +
  "content TEXT, " +
  "created_at TEXT DEFAULT CURRENT_TIMESTAMP)";

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

// A JSON string literal for a statement argument.
function jsonText(s: string): string {
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c == 0x22 || c == 0x5c) out += "\\" + String.fromCharCode(c);
    else if (c < 0x20) out += "\\u" + c.toString(16).padStart(4, "0");
    else out += String.fromCharCode(c);
  }
  return out + '"';
}

function param(params: Map<string, string>, name: string): string {
  return params.has(name) ? params.get(name) : "";
}

// Opens the database and makes sure the table exists; null when that fails.
function openNotes(): Orlune.SQLDatabase | null {
  const db = new Orlune.SQLDatabase();
  if (!db.open("sqlite", DATABASE)) return null;
  const created = db.exec(CREATE_TABLE);
  if (!created.ok) return null;
  return db;
}

function noteRows(result: Orlune.SQLResult): string {
  let out = "";
  for (let row = 0; row < result.rowCount; row++) {
    out +=
      "#" + result.getIntByName(row, "id").toString() + " " + result.getStringByName(row, "title") +
      " (" + result.getStringByName(row, "created_at") + "): " + result.getStringByName(row, "content") + "\n";
  }
  return out;
}

function initRun(params: Map<string, string>): Orlune.ToolResponse {
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  db.close();
  return answer(true, "Notes table ready", DATABASE);
}

function addRun(params: Map<string, string>): Orlune.ToolResponse {
  const title = param(params, "title");
  if (title.length == 0) return answer(false, "Missing required parameter: title", "");
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  // Values travel as a JSON array of statement arguments, never inside the SQL text.
  const args = "[" + jsonText(title) + "," + jsonText(param(params, "content")) + "]";
  const result = db.exec("INSERT INTO notes (title, content) VALUES (?, ?)", args);
  db.close();
  if (!result.ok) return answer(false, "Insert failed: " + result.error, "");
  return answer(true, "Note added", "id " + result.lastInsertId.toString());
}

function listRun(params: Map<string, string>): Orlune.ToolResponse {
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  const result = db.query("SELECT id, title, content, created_at FROM notes ORDER BY id DESC");
  db.close();
  if (!result.ok) return answer(false, "Query failed: " + result.error, "");
  return answer(true, result.rowCount.toString() + " notes", noteRows(result));
}

function searchRun(params: Map<string, string>): Orlune.ToolResponse {
  const term = param(params, "query");
  if (term.length == 0) return answer(false, "Missing required parameter: query", "");
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  const pattern = jsonText("%" + term + "%");
  const result = db.query(
    "SELECT id, title, content, created_at FROM notes WHERE title LIKE ? OR content LIKE ? ORDER BY id DESC",
    "[" + pattern + "," + pattern + "]",
  );
  db.close();
  if (!result.ok) return answer(false, "Search failed: " + result.error, "");
  return answer(true, result.rowCount.toString() + " notes found", noteRows(result));
}

function deleteRun(params: Map<string, string>): Orlune.ToolResponse {
  const id = I64.parseInt(param(params, "id"));
  if (id <= 0) return answer(false, "Missing or invalid parameter: id", "");
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  const result = db.exec("DELETE FROM notes WHERE id = ?", "[" + id.toString() + "]");
  db.close();
  if (!result.ok) return answer(false, "Delete failed: " + result.error, "");
  const deleted = result.rowsAffected > 0;
  return answer(deleted, deleted ? "Note deleted" : "No note with id " + id.toString(), "");
}

function statsRun(params: Map<string, string>): Orlune.ToolResponse {
  const db = openNotes();
  if (db == null) return answer(false, "Could not open the notes database: " + Orlune.SQL_GetError(), "");
  const count = db.queryCount("SELECT COUNT(*) FROM notes");
  const average = db.query("SELECT AVG(LENGTH(content)) FROM notes");
  db.close();
  return answer(
    true,
    "Notes statistics",
    "Notes: " + count.toString() + "\nAverage content length: " + average.getString(0, 0),
  );
}

function textParameter(name: string, description: string, required: bool): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = description;
  p.Required = required;
  return p;
}

function makeTool(
  name: string,
  description: string,
  readOnly: bool,
  parameters: Orlune.ToolParameter[],
  run: (params: Map<string, string>) => Orlune.ToolResponse,
): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = name;
  tool.Title = name;
  tool.Description = description;
  tool.Version = "1.0.0";
  tool.ReadOnly = readOnly;
  tool.Destructive = !readOnly;
  tool.OpenWorld = false;
  tool.Parameters = parameters;
  tool.Tool = run;
  return tool;
}

export const sqliteNotesInit = makeTool("sqliteNotesInit", "Creates the notes table.", false, [], initRun);
export const sqliteNotesAdd = makeTool(
  "sqliteNotesAdd",
  "Adds a note.",
  false,
  [textParameter("title", "Title of the note.", true), textParameter("content", "Text of the note.", false)],
  addRun,
);
export const sqliteNotesList = makeTool("sqliteNotesList", "Lists the notes, newest first.", true, [], listRun);
export const sqliteNotesSearch = makeTool(
  "sqliteNotesSearch",
  "Finds notes whose title or text contains a term.",
  true,
  [textParameter("query", "Search term.", true)],
  searchRun,
);
export const sqliteNotesDelete = makeTool(
  "sqliteNotesDelete",
  "Deletes a note by id.",
  false,
  [textParameter("id", "Id of the note.", true)],
  deleteRun,
);
export const sqliteNotesStats = makeTool("sqliteNotesStats", "Counts the notes.", true, [], statsRun);
