/*
 * Turns one tool call into one journal operation and its text answer. Call takes the session key
 * from the context and the operation and data from the JSON arguments, fetches or creates the
 * session's open journal, and passes both to the handler that the operation names. A handler's
 * error goes back as it is, while its text is wrapped into a tool result. JournalToolRecord
 * describes the same operations to MCP clients and binds them to a tool by reference;
 * RegisterJournalTool does so for the process-wide tool.
 */
#include <cmath>
#include <cstdio>

#include "coreTools/journal/journal.h"
#include "coreTools/journal/open_journal.h"
#include "genemanager/call_context.h"
#include "registrymanager/registries.h"

namespace journal {
namespace {

const char* const kToolDescription =
    "\n\tUse this tool to keep journals. All journals are stored as simple Markdown with "
    "optional front matter.\n"
    "\tThe journal named \"default\" is used when no journal is specified; switch journals "
    "with the open_journal operation.\n"
    "\tEntries may use simple Markdown, with tables, links, images and the like.\n"
    "\tThe tool lists the journals in the journal directory, opens a journal and adds entries "
    "to the open journal; an existing journal gets its new entries at its end.\n"
    "\tAn entry may be plain text or Markdown. In Markdown:\n"
    "\t- write headers with two, three or four '#' characters only, never with one\n"
    "\t- start list items with '-' or '*'\n"
    "\t- write links as [text](address)\n"
    "\t- write images as ![text](address)\n"
    "\tAdding an entry writes the journal file to disk.";

// The operation names stand in this text, in the record's string_enum and in the comparisons of
// Call, so a new or renamed operation has to be changed in all three places.
const char* const kOperationDescription =
    "The action to perform on the currently open journal. Only one journal is open at any "
    "time; opening another closes the previous one.\n"
    "\tlist_journals: lists all journals in the journal directory and names the active "
    "journal; opens or closes nothing\n"
    "\topen_journal: opens the journal named by journal_data, implicitly closing any other; "
    "adds to it when it exists and creates it when it does not\n"
    "\tread_journal: returns the entire content of the current journal; an error comes back "
    "when no journal is open\n"
    "\tlist_entries: lists the timestamps of all entries of the current journal; an error "
    "comes back when no journal is open\n"
    "\tread_entry: returns one entry, journal_data being its index as list_entries shows it; "
    "an error comes back when no journal is open\n"
    "\tadd_entry: adds a new entry whose content, plain text or Markdown, is journal_data; "
    "an error comes back when no journal is open";

const char* const kDataDescription =
    "The data for the operation: a text for the open and close operations, Markdown text for "
    "the entry operation. When opening, the journal's name: it cannot contain slashes or "
    "backslashes, must be a valid file name on Windows, Linux and macOS, and cannot contain "
    "path or control characters. For an entry, its content as plain text, Unicode or "
    "Markdown.";

// Calls without a session id get one common key, so they share one open journal.
std::string SessionKey(const base::ContextPtr& ctx) {
  std::string id = genemanager::ToolSessionId(ctx);
  return id.empty() ? "_generic_" : id;
}

// journal_data as a text: an integer in decimal, a fraction cut toward zero.
std::string DataText(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Unsigned is tested before signed, so a number above 9223372036854775807 keeps its digits
  // instead of passing through int64.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // -0.5 is cut to negative zero, which equals 0 here but would be printed as "-0" below.
    if (whole == 0) return "0";
    // The largest double has 309 digits before the point; with a sign and the final null that
    // makes 311 characters, which fit.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", whole);
    return buf;
  }
  // Null, booleans, arrays and objects count as no data, just like a missing journal_data.
  return "";
}

}  // namespace

base::Result<schemas::MCPToolResult> JournalTool::Call(const base::Json& args,
                                                       const base::ContextPtr& ctx) {
  try {
    const std::string key = SessionKey(ctx);
    std::string operation, data;
    // Arguments that are not an object, or an operation that is not a string, leave `operation`
    // empty: the call then ends in the last branch below, after the journal has been opened.
    if (args.is_object()) {
      if (auto it = args.find("journal_operation"); it != args.end() && it->is_string()) {
        operation = it->get<std::string>();
      }
      if (auto it = args.find("journal_data"); it != args.end()) data = DataText(*it);
    }
    // Before the operation is looked at: a session's first call opens its journal whatever
    // it asks for.
    const std::shared_ptr<OpenJournal> j = GetOrCreateJournal(key);
    // A starting value; each branch below replaces it or returns.
    base::Result<std::string> text = base::Error("");
    if (operation == "list_journals") {
      text = ListJournals(*j);
    } else if (operation == "open_journal") {
      text = OpenJournalNamed(*j, data);
    } else if (operation == "read_journal") {
      // ReadJournal and ListEntries return plain strings, so whatever they have to report reaches
      // the client as a successful answer.
      text = ReadJournal(*j);
    } else if (operation == "list_entries") {
      text = ListEntries(*j);
    } else if (operation == "read_entry") {
      text = ReadEntry(*j, data);
    } else if (operation == "add_entry") {
      text = AddEntry(*j, data);
    } else {
      // Unknown names end here as well, and the comparison is exact: "List_Journals" is refused.
      return base::Error("string tool parameter is required and must be a string");
    }
    if (!text.ok()) return std::move(text).error();
    return schemas::MCPToolResult{schemas::MCPToolResultType::Text, *text, "", ""};
  } catch (const std::exception&) {
    // The exception's own text is not passed on to the client.
    return base::Error("tool call failed");
  }
}

// The two callbacks hold a reference to `journal_tool`, so it must outlive the record and its
// copies.
schemas::MCPTool JournalToolRecord(JournalTool& journal_tool) {
  schemas::MCPTool tool;
  tool.name = "Journal";
  tool.title = "Journal Tool";
  tool.description = kToolDescription;
  tool.destructive = true;
  tool.open_world = true;
  tool.task_support = "forbidden";
  auto operation = schemas::StringParam("journal_operation", kOperationDescription, true);
  operation.string_enum = {"list_journals", "open_journal", "read_journal",
                           "list_entries",  "read_entry",   "add_entry"};
  tool.params = {operation, schemas::StringParam("journal_data", kDataDescription, false)};
  tool.init_tool = [&journal_tool] { return journal_tool.Init(); };
  tool.tool = [&journal_tool](const base::Json& args, const base::ContextPtr& ctx,
                              const std::shared_ptr<schemas::MCPServerHandle>&,
                              const base::Json&) { return journal_tool.Call(args, ctx); };
  return tool;
}

// The first caller builds the tool, and C++ makes other threads wait until that is done, so the
// process has one.
JournalTool& DefaultJournalTool() {
  // Never destroyed: its cleanup runs on the process's timer thread to the end.
  static auto* tool =
      new JournalTool(base::SystemTimers());  // NOLINT(cppcoreguidelines-owning-memory)
  return *tool;
}

void RegisterJournalTool() {
  (void)registrymanager::RegisterTool(JournalToolRecord(DefaultJournalTool()));
}

}  // namespace journal
