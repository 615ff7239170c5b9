/*
 * Holds the tool's texts and the parser that cuts a help text into topics. The short description
 * names the operations, and the long text gives each of them a section under a heading line.
 * ParseHelpTopics goes through such a text once, line by line, and returns a map from topic name
 * to trimmed section body. It keeps no state between calls, and its result owns copies, so the map
 * may outlive the text passed in.
 */
#include "coreTools/dataspace/help_text.h"

#include "base/utf8.h"

namespace dataspace {

// The operation names listed here are the same eighteen that have a "### OPERATION: " section in
// kHelpText, though in another order. Nothing ties the two lists together in code, so an operation
// that is added, renamed or dropped has to be changed in both. As a raw string, the text keeps its
// line breaks and quotes as written, and it ends at the first closing parenthesis directly
// followed by a double quote; that pair must therefore not occur in the wording.
const std::string_view kToolDescription =
    R"(Dataspace Tool: manages files and storage across the gene dataspaces of Orlune.

A dataspace is an isolated folder in which one gene stores its data. The gene declares it in its manifest, and all file access of that gene is confined to it. Dataspaces live in the Data/Gene/ folder of the application's documents folder: a gene with dataspace "myapp" keeps its files in Data/Gene/myapp/.

This tool lists files, reports disk usage, copies or moves files between dataspaces, and soft-deletes files into an internal trash that can be listed and restored.

Large results are paged and chunked on the listing and search operations (limit, cursor, maxBytes, sortBy/sortOrder), with a count-only mode (countOnly) and resumable exports (export/exportId).

IMPORTANT: before using any operation for the first time, call operation="help" parameter="<operation_name>" to get its usage, required parameters, data format and task list.

Sandbox: no path escapes its dataspace. Symbolic links that point outside a dataspace are rejected, and "../" traversal is blocked.

Available operations:
  help - detailed usage of any operation; use it first
  list_spaces - list all dataspaces with their total size
  list_files - list all files of a dataspace recursively, with date and size
  list - list files and/or folders of a dataspace path
  list_trash - list the soft-deleted items of a dataspace
  stat - metadata of one file or folder
  disk_usage - per-folder and total disk usage of a dataspace
  mkdir - create one or more folders
  copy - copy files from one dataspace to another
  move - move files between dataspaces (copy, then delete the source)
  rename - rename or move a file or folder within one dataspace
  find - search files and folders by name filters
  delete_files - soft-delete the given files into the trash
  delete_paths - soft-delete files and, optionally, folders recursively
  backup - make a verified zip backup of a dataspace in the Data folder
  archive - make the verified backup, then delete the dataspace
  restore - restore files from a backup zip into an existing dataspace
  restore_trash - restore soft-deleted items from the trash
)";

// Each section starts with a heading that ParseHelpTopics recognizes, and the rest of that line
// becomes the topic's key, so the spelling of a heading decides the name under which its help is
// found. The line break right after the opening parenthesis makes an empty first line, which the
// parser drops because no topic is open yet. Figures in the examples should add up: for
// disk_usage, 100 + 3996 bytes give the total of 4096, shown as "4.0 KB". The two META sections
// describe subjects rather than operations but land in the same map.
const std::string_view kHelpText = R"(
### OPERATION: help
Shows the usage of one operation or meta topic.
Parameter: the operation or topic name; an empty parameter returns the list of all topics.
Data: none.
Example: operation="help" parameter="list"
The response is plain text.
Tasklist:
[ ] Call help for an operation before its first use.

### OPERATION: list_spaces
Lists every dataspace with its total size and latest change.
Parameter: none.
Data: none.
The response is a JSON array: [{"name":"myapp","size":2048,"sizeHuman":"2.0 KB","lastModified":"2026-01-15T10:30:00Z"}]
- name: the dataspace folder name
- size, sizeHuman: total bytes of its files (the trash not counted)
- lastModified: RFC 3339 time of the newest file, empty when it holds no file
Tasklist:
[ ] Pick the dataspace name for the other operations from this list.

### OPERATION: list_files
Lists every file of a dataspace, recursively, with date and size.
Parameter: the dataspace name.
Data (optional, paging): {"limit":200,"cursor":"","sortBy":"path","sortOrder":"asc","maxBytes":0,"countOnly":false,"export":false,"exportId":""}
- sortBy: path, modified or size
- sortOrder: asc or desc
Without data the response is a bare array of all files: [{"path":"docs/a.txt","size":12,"sizeHuman":"12 B","modified":"2026-01-15T10:30:00Z"}]; an empty dataspace gives [].
With any data the response is the paged envelope: {"items":[...],"hasMore":true,"nextCursor":"...","pageSize":200,"estimatedTotal":1234,"snapshotId":"...","effectiveQuery":{...}}
Tasklist:
[ ] Send data {} or paging fields for large dataspaces.
[ ] Pass nextCursor back as data.cursor until hasMore is false.

### OPERATION: list
Lists the directory entries under one path of a dataspace. The trash is hidden.
Parameter: the dataspace name.
Data: {"path":".","recursive":false,"includeFiles":true,"includeDirs":true} plus the paging fields (limit, cursor, sortBy path|size|type|modified, sortOrder, maxBytes, countOnly, export, exportId).
The response is the paged envelope; items: {"path":"docs","type":"dir","modified":"..."} or {"path":"docs/a.txt","type":"file","size":12,"sizeHuman":"12 B","modified":"..."}
- path: relative to the dataspace folder
Tasklist:
[ ] Use "path", not "dir" or "folder".
[ ] Keep the filters and sort unchanged while following nextCursor.

### OPERATION: list_trash
Lists the soft-deleted entries of a dataspace.
Parameter: the dataspace name.
Data: {"type":"any","pathContains":"","sortBy":"deletedAt","sortOrder":"desc"} plus the paging fields.
- type: any, file or dir; pathContains: case-insensitive substring of the original path
The response is the paged envelope; items: {"id":"...","originalPath":"docs/a.txt","type":"file","size":12,"sizeHuman":"12 B","modified":"...","deletedAt":"..."}
Tasklist:
[ ] Note the ids to restore with restore_trash.

### OPERATION: disk_usage
Reports the total size of a dataspace and the size of each top-level folder.
Parameter: the dataspace name.
Data: none.
The response is: {"dataspace":"myapp","total":4096,"totalHuman":"4.0 KB","folders":[{"path":".","size":100,"sizeHuman":"100 B"},{"path":"docs","size":3996,"sizeHuman":"3.9 KB"}]}
- folders: files directly in the dataspace are counted under "."
Tasklist:
[ ] Use it to find what takes the space before cleaning up.

### OPERATION: copy
Copies files from one dataspace to another; existing destination files are overwritten.
Parameter: the source dataspace name.
Data: {"destination":"otherspace","files":["a.txt",{"src":"docs/b.txt","dst":"in/b.txt"}]}
- destination: the exact field name of the destination dataspace; both dataspaces must exist
- files: paths, or objects {src, dst} with dst defaulting to src
The response is: {"copied":["a.txt","docs/b.txt -> in/b.txt"],"skipped":[],"errors":[]}
Tasklist:
[ ] Check the errors list.

### OPERATION: move
Moves files from one dataspace to another: by one rename where both lie on the same file system, else copy, read the copy back and only then delete the source.
Parameter: the source dataspace name.
Data: as copy.
The response is: {"moved":[...],"skipped":[],"errors":[]}
Tasklist:
[ ] Check the errors list; a failed copy keeps its source.

### OPERATION: rename
Renames or moves a file or folder within one dataspace.
Parameter: the dataspace name.
Data: {"source":"a.txt","destination":"docs/b.txt","overwrite":false}
- overwrite: replaces an existing destination in one step; the replaced item goes into the trash (see list_trash)
The response is: {"destination":"docs/b.txt","renamed":true,"source":"a.txt"}
Tasklist:
[ ] Set overwrite only when replacing is intended.

### OPERATION: mkdir
Creates one or more folders.
Parameter: the dataspace name.
Data: {"paths":["docs/new"]}
The response is: {"created":["docs/new"],"skipped":[],"errors":[]}
Tasklist:
[ ] paths must be a non-empty array.

### OPERATION: stat
Returns the metadata of one file or folder.
Parameter: the dataspace name.
Data: {"path":"docs/a.txt"} ("." for the dataspace folder)
The response is one entry shaped like a list item.
Tasklist:
[ ] Use it to check that a path exists before acting on it.

### OPERATION: find
Searches files and folders under a path by type and name.
Parameter: the dataspace name.
Data: {"path":".","recursive":true,"type":"any|file|dir","nameContains":"","glob":""} plus the paging fields.
- nameContains: case-insensitive substring of the name
- glob: a file-name pattern (*, ?, [a-z], [^a-z]) matched against the name, case-sensitively
The response is the paged envelope with list items.
Tasklist:
[ ] Use countOnly first when the result may be large.

### OPERATION: delete_files
Moves the given files into the dataspace's trash.
Parameter: the dataspace name.
Data: {"files":["a.txt"]}
The response is: {"deleted":["a.txt"],"trashEntries":[{"id":"...","originalPath":"a.txt"}],"skipped":[],"errors":[]}
- skipped: files not found
Tasklist:
[ ] Keep the trash ids in case the files are needed again.

### OPERATION: delete_paths
Moves files and, with recursive true, folders into the trash.
Parameter: the dataspace name.
Data: {"paths":["docs"],"recursive":true}
The response is as for delete_files; a folder without recursive gives an error line.
Tasklist:
[ ] Set recursive for folders.

### OPERATION: backup
Writes a verified zip backup (deflate level 9) of a dataspace to the Data folder as <yyyymmddhhmmss>_<dataspace>.zip (UTC).
Parameter: the dataspace name.
Data: none.
The response is: {"dataspace":"myapp","backupPath":"20260115103000_myapp.zip","size":2048,"sizeHuman":"2.0 KB","fileCount":3}
- only files are stored, no empty folders; links pointing outside are skipped
- a second backup within the same second is named <yyyymmddhhmmss>_<dataspace>_1.zip, and so on
Tasklist:
[ ] Keep the backupPath for restore.

### OPERATION: archive
Makes the verified backup, then deletes the whole dataspace.
Parameter: the dataspace name.
Data: none.
The response is the backup's result with "deleted": true.
Tasklist:
[ ] Only archive a dataspace no gene needs any more.

### OPERATION: restore
Restores the files of a backup zip into an existing dataspace; the trash is not touched.
Parameter: the destination dataspace name.
Data: {"backupPath":"20260115103000_myapp.zip","overwrite":false}
The response is: {"dataspace":"myapp","backup":"20260115103000_myapp.zip","restored":[...],"skipped":[...],"errors":[]}
- entries whose names hold "..", start with "/", are links or lie under .trash are refused as error lines
- a zip with more than 100000 entries, or declaring more bytes than allowed or free, is refused whole
Tasklist:
[ ] Set overwrite to replace existing files.

### OPERATION: restore_trash
Restores soft-deleted items from the trash to their original paths.
Parameter: the dataspace name.
Data: {"ids":["..."],"overwrite":false}
- overwrite: what stands at the original path is moved into the trash, never deleted
The response is: {"restored":[{"id":"...","originalPath":"a.txt"}],"skipped":[],"errors":[]}
Tasklist:
[ ] Take the ids from list_trash.

### META: paging-recipes
Cursor paging on list:
  1. {"path":".","recursive":true,"limit":100}
  2. repeat with {"path":".","recursive":true,"limit":100,"cursor":"<nextCursor>"} until hasMore is false.
Count only on find:
  {"glob":"*.md","countOnly":true} returns estimatedTotal without items.
Resumable export on list_files:
  1. {"export":true,"limit":500} starts an export and returns exportId.
  2. {"export":true,"exportId":"<id>","limit":500,"maxBytes":200000} serves the next chunk each time.
Recovery:
  - "Invalid cursor" or "Cursor does not match": restart without cursor.
  - "Invalid or expired exportId": restart with export=true.
  - Keep filters and sort unchanged between pages.

### META: dataspace-paths
Dataspaces live in ~/Documents/Orlune/Data/Gene/<name>/, backups in ~/Documents/Orlune/Data/.
Dataspace names are simple folder names, validated by isSafeDataspaceName(): no "/", "\", "." or "..".
Paths are relative to the dataspace, slash-separated and sandboxed: ".." and symbolic links cannot escape it, and the .trash folder is reserved.
)";

// Works as a small state machine: `name` is the open topic and `body` the lines gathered for it. A
// heading stores the open topic and starts the next. For example, "intro", "### OPERATION: a",
// "x", "### META: b", "y" on five lines give a -> "x" and b -> "y", while "intro" is dropped. A
// text without headings, or an empty one, gives an empty map.
std::map<std::string, std::string> ParseHelpTopics(std::string_view text) {
  std::map<std::string, std::string> topics;
  // Empty as long as no heading has been seen; both the storing and the gathering of lines depend
  // on that.
  std::string name;
  std::string body;
  // Called at each heading and once more after the loop, because a topic's end shows only when the
  // next one starts or the text runs out.
  auto close = [&] {
    // Trimming removes the blank line that separates two sections but keeps the blank lines inside
    // a body. Assigning through the key means that the later of two sections with the same name
    // wins, whether they are operations or META topics.
    if (!name.empty()) topics[name] = std::string(base::TrimSpace(body));
  };
  while (true) {
    // On a last line without a line break this is npos, and substr then takes all that is left.
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    std::string_view heading;
    // 15 is the length of "### OPERATION: " with its trailing space, and 10 below is that of "###
    // META: ". Changing a prefix means changing its number too, or the names lose or gain
    // characters.
    if (line.starts_with("### OPERATION: ")) heading = line.substr(15);
    if (line.starts_with("### META: ")) heading = line.substr(10);
    // Tests the prefixes again instead of asking whether `heading` is empty, so a heading without
    // a name still ends the topic before it. The lines after it are then dropped until the next
    // named heading.
    if (line.starts_with("### OPERATION: ") || line.starts_with("### META: ")) {
      // Must run before `name` and `body` change, since it stores the old topic from them.
      close();
      name = std::string(base::TrimSpace(heading));
      body.clear();
    } else if (!name.empty()) {
      // Puts back the line break that the split took away, so the body keeps its layout. Lines
      // starting with "#" in any other form land here as ordinary text.
      body.append(line).push_back('\n');
    }
    // Checked only after the line has been handled, so a last line without a line break still
    // counts. A text that ends in a line break yields one more empty line, which the trimming
    // removes.
    if (end == std::string_view::npos) break;
    // Steps past the line break as well; without the + 1 the next search would find the same one
    // at position 0 and the loop would never end.
    text.remove_prefix(end + 1);
  }
  // Stores the last topic, which no further heading closes.
  close();
  return topics;
}

}  // namespace dataspace
