#include "coreTools/genebuilder/help.h"

namespace genebuilder {

// The agent's documentation, one topic per "### OPERATION: " or "### META: " heading.
const char* const kHelpText = R"HELP(
### OPERATION: help
	Shows the detailed usage of one operation.
	Usage: operation="help" parameter="<operation>"
	Parameter: the name of an operation or of a meta topic (workflow, toolclass, coding-hints).
	With an empty parameter you get a summary of all operations and topics.

### OPERATION: new
	Creates a new gene project from the Orlune template.
	Parameter: the name of the project folder, which is also the gene's name.
	Data (JSON):
		{"name": "$name", "author": "$author", "version": "$version", "dataspace": "$dataspace",
		 "uses_third_party_services": "$true_or_false", "third_party_notice": "$notice"}
	All values are supplied by the user: ask for them, assume none. Send a missing dataspace as "".
	A gene that implements an API or uses an outside service sets uses_third_party_services to "true"
	and gives the service's address in third_party_notice.
	Tasklist:
		[ ] Get all metadata from the user
		[ ] When implementing an API, set uses_third_party_services and third_party_notice
		[ ] Read all files of the project folder
		[ ] Build to verify there are no errors
		[ ] Correct errors and start the list again

### OPERATION: open
	Opens an existing gene project for this session.
	Parameter: the name of the project folder.
	Data (JSON): {"name": "$name"} (the same value as the parameter)
	Tasklist:
		[ ] Get the metadata from manifest.json
		[ ] Read all files of the project
		[ ] Build
		[ ] Correct errors and start again

### OPERATION: list
	Lists all gene projects, or all files of the open project and of the reference folder.
	Parameter: "projects" or "files".
	Data: none.
	Tasklist (projects):
		[ ] Show the projects as a table
	Tasklist (files):
		[ ] Show the file list as a table

### OPERATION: read
	Reads one file of the project.
	Parameter: the file's complete path relative to the project root; "/reference/..." reads the shared reference folder.
	Data (JSON, optional): {"start": "0", "size": "4096"}
	start is a byte offset from 0 and size a number of bytes; give both to read part of the file, else the whole file is returned.
	Data is a map of texts, so numbers are given as strings.
	Tasklist:
		[ ] Tell the user the file was read
		[ ] Continue

### OPERATION: readast
	Parses a TypeScript/AssemblyScript file and returns its syntax tree with stable node ids.
	Parameter: the path relative to the project root; "/reference/..." is allowed.
	Data (JSON): {"selector": "root"}
	selector "root" gives the root node with its child ids, "full" the whole index keyed by node id,
	and a node id gives that node with the ids of its parent, children and siblings.

### OPERATION: ast
	Mutable syntax-tree editing: one tree per TypeScript file kept in memory, with a current-node cursor per file.
	Parameter: one of read, navigate, update, delete, create, getSource, setSource, find.
	Data keys: "file" (all but find), "selector" (read: current, root, full or a node id),
	"direction" (navigate: up, down, prev, next, root), "childIndex" (navigate down),
	"id" (update and delete; the current node when absent), "kind" (create: typeAlias, interface, enum,
	namespace, const or raw; also used by find), "name" (create but raw; also used by find),
	"snippet" (create with kind raw), "source" (setSource: the whole file, created when missing),
	"text" (find: a substring matched against kind or summary). For find, "file" may be left out to search all loaded files.
	Examples:
		read:      {"file": "assembly/index.ts", "selector": "root"}
		navigate:  {"file": "assembly/index.ts", "direction": "down", "childIndex": "0"}
		update:    {"file": "assembly/index.ts", "id": "n000003", "snippet": "$code"}
		delete:    {"file": "assembly/index.ts", "id": "n000003"}
		create:    {"file": "assembly/index.ts", "parentId": "n000001", "kind": "const", "name": "$name", "snippet": "$code"}
		getSource: {"file": "assembly/index.ts"}
		setSource: {"file": "assembly/new.ts", "source": "$code"}
		find:      {"kind": "interface", "text": "$text"}
	find returns {"matches":[...],"count":N}, stops at 100 results and sets truncated:true when there are more.
	Tasklist:
		[ ] Make sure the project is open
		[ ] Use the node operations
		[ ] Use setSource to replace or create a whole file
		[ ] After any change the tool prints the tree back to TypeScript and writes the file

### OPERATION: write
	Writes one file of the project, creating its folders.
	Parameter: the file's complete path relative to the project root.
	Data: the content as a raw string: not JSON, not HTML, no surrounding quotes, no extra escaping.
	Before writing, take the persona of an extremely focused AssemblyScript developer and review the code for errors.
	Tasklist:
		[ ] Build
		[ ] Correct errors and start again
		[ ] Continue

### OPERATION: delete
	Deletes one file or folder by moving it to the _Trash subfolder with a time-stamp prefix; nothing is removed permanently.
	Parameter: the path relative to the project root.
	Data: none.
	Tasklist:
		[ ] Verify the project is open
		[ ] Call delete
		[ ] Tell the user the file was moved to _Trash

### OPERATION: rename
	Renames or moves one file.
	Parameter: the current path relative to the project root.
	Data (JSON): {"to": "$new_path"} (relative to the project root)
	Tasklist:
		[ ] Verify the project is open
		[ ] Call rename
		[ ] Tell the user

### OPERATION: npminstall
	Installs an npm package in the project.
	Parameter: the package name.
	Data: none.
	Tasklist:
		[ ] Validate that the project is open
		[ ] Install the package
		[ ] Report errors

### OPERATION: npminstall-dev
	Installs an npm package in the project as a development dependency.
	Parameter: the package name.
	Data: none.
	Tasklist:
		[ ] Validate that the project is open
		[ ] Install the package
		[ ] Report errors

### OPERATION: npminstall-global
	Installs an npm package globally; no project is needed.
	Parameter: the package name.
	Data: none.
	Tasklist:
		[ ] Install the package
		[ ] Report errors

### OPERATION: npmuninstall
	Uninstalls an npm package from the project.
	Parameter: the package name.
	Data: none.
	Tasklist:
		[ ] Validate that the project is open
		[ ] Uninstall the package
		[ ] Report errors

### OPERATION: build
	Builds the project: compiles the AssemblyScript sources to WebAssembly.
	Parameter: none. Data: none.
	On success you get the module's size, for example:
		Build succeeded. WASM size: 12.3 KB (12595 B)
	Tasklist:
		[ ] Build
		[ ] Correct errors and start again
		[ ] Continue

### OPERATION: typecheck
	Type-checks the sources without emitting WASM; faster than build when no new module is needed.
	Parameter: none. Data: none.
	Tasklist:
		[ ] Verify the project is open and its dependencies are installed
		[ ] Run typecheck and read the errors
		[ ] Fix them and run it again until "Type check passed. No errors."

### OPERATION: wasminfo
	Analyses the compiled module without running it: size, imports (total, called, not called),
	indirect-call use and named exports. Use it right after a build to confirm which SDK functions
	are imported and which entry points are exported.
	Parameter: none. Data: none.
	Tasklist:
		[ ] Make sure assemblyscript/build/release.wasm exists
		[ ] Read the JSON answer
		[ ] Check "named_exports", "unused_imports" and "notes"

### OPERATION: make
	Makes the gene file from a successful build.
	Parameter: none. Data: none.
	Tasklist:
		[ ] Make the gene file from the build's output
		[ ] Correct errors and start again
		[ ] Continue

### OPERATION: deploy
	Deploys the built gene file to the configured Genes folder. Only when the user explicitly asks for it.
	Parameter: none. Data: none.
	Tasklist:
		[ ] Read manifest.json for the gene's name
		[ ] Copy output.orlune.gene to the Genes folder as the name with the suffix .orlune.gene
		[ ] When copied, have the gene reloaded
		[ ] Report success or errors

### OPERATION: test
	Tests the gene by running it, after a build and a make.
	Parameter: a tool, prompt or resource name; an empty string for the gene's structure; "debuglog" for the full execution log.
	Data (JSON): the parameter values as the structure query lists them; for debuglog the page {"start": "0", "size": "100"}.
	Every result carries a capped execution summary:
		- duration and WASM memory at the end
		- the last abort message (read it first on failure)
		- profile checkpoints recorded by Orlune.ProfileCheckpoint(): elapsed time, label, memory,
		  time since the previous checkpoint and running HTTP, file and SQL counts
		- the last 10 of up to 100 stored HTTP calls (method, URL, status, time), file operations
		  (operation, path, bytes) and SQL calls (operation, query snippet, rows, duration)
		- the last 50 trace lines
	A capped section shows a hint of the form "(last 10 of N — use debuglog to read all)".
	Tasklist:
		[ ] Make first
		[ ] Call test with an empty parameter for the structure
		[ ] Ask the user for the parameter values
		[ ] Run the test
		[ ] Follow an abort to its source line
		[ ] Use debuglog when a section is capped
		[ ] Look into unexpected HTTP statuses and SQL errors
		[ ] Read the log in pages of 100; the header "Lines X-Y of Z total" gives the total

### OPERATION: grep
	Recursive regular-expression search over the open project's files, with ripgrep-like output, confined to the project root.
	Parameter: the pattern (a literal string with -F); data "pattern" can replace it.
	Data (JSON, all optional): {"flags": "-i -l", "paths": "assembly,flows", "glob": "*.ts"}
	Flags: -i ignore case, -l file names only, -N no line numbers (they are shown by default), -F fixed string.
	Output lines: filename:linenum:content; filename with -l; filename:content with -N; "(no matches)" when nothing is found.

### OPERATION: awk
	Runs a POSIX awk program (gawk in its sandbox mode: no commands, pipes, file redirections or extensions; at most 10 s) over project files or inline text, confined to the project root.
	Parameter: the whole awk program, for example:
		{ print $1 }
		/export/ { n++ } END { print n }
		BEGIN { FS = ":" } { print NR ": " $2 }
	Data (JSON): "files" (comma-separated project-relative paths), "stdin" (inline text, used when files is absent or empty),
	"fs" (field separator, default a space). Either files or stdin must be given.
	Output: the program's standard output, "(no output)" when it is empty.

### OPERATION: wc
	Counts lines, words, bytes and characters of project files or inline text, in the layout of POSIX wc:
	one row per file and a "total" row for several files; confined to the project root.
	Parameter: flags -l lines, -w words, -c bytes, -m characters, combinable; empty means -l -w -c.
	Data (JSON): "files" (comma-separated paths) or "stdin" (inline text); one of them is required.
	Example output:
		      12      40     301 assembly/index.ts
		       3       9      64 assembly/tool1.ts
		      15      49     365 total

### OPERATION: diff
	Shows a unified diff between two project files, or a file and inline text; changes nothing.
	Parameter: the left-hand file's path relative to the project root.
	Data (JSON): "file_b" or "text_b" (one of them), "context" (context lines per hunk, default 3).

### OPERATION: env
	Shows the manifest and the application's paths for the open project: a JSON object with the
	manifest's fields, genes_dir, builder_dir and project_dir.
	Parameter: none. Data: none.

### OPERATION: validate
	Checks one project file's structure without npm or the compiler.
	Parameter: the path relative to the project root.
	.json files are parsed as JSON (the built-in JSON reader), manifest.json with a check of its required fields;
	.ts files are parsed with the built-in syntax tree, and a WARN result means you should run typecheck;
	other files are only tested for existence.
	Tasklist:
		[ ] Fix every INVALID result
		[ ] Run typecheck for a WARN result

### OPERATION: clean
	Removes build artefacts to force a clean rebuild.
	Parameter: "build" (the default: every file inside assemblyscript/build/, the folder stays) or
	"all" (the same plus output.orlune.gene in the project root).
	Data: none.

### OPERATION: sdk
	Reads the Orlune SDK's source files (.ts) of the open project, which live in
	assemblyscript/local_modules/@orlune/sdk/assembly/.
	Parameter: "list" (or empty) for the file names, "all" for every module's source one after
	the other, or a module name (such as "http", "core", "fileio") for that module.

### OPERATION: claim_session
	Forcibly takes over a project that another, possibly stale, session holds: for when open answered
	that the project is already open by another session, or a client disconnected or crashed.
	The old session is closed and the project is opened for you with the full open sequence
	(SDK refresh, syntax-tree preload). A project you already own is answered with advice to use open;
	a project nobody holds is simply opened.
	Sessions are closed automatically after 15 minutes without activity, but claim_session does not wait for that.
	Parameter: the project name, as for open.
	Tasklist:
		[ ] Call claim_session with the project name
		[ ] On success read manifest.json and all assembly files, as after open

### META: workflow
	How to work with gene projects:
	- After new or open, read all files of the project folder at once.
	- After creating a tool, add it to index.ts and build until it builds without errors.
	- All code is AssemblyScript, a subset of TypeScript; keep to its syntax and semantics.
	  An introduction: https://www.assemblyscript.org/introduction.html
	- After a build you may read build/release.wat and build/release.wasm.map to find errors.
	- Never modify OrluneSDK.ts.
	- Once a project is open, all paths are relative to the project root, the folder of manifest.json.
	- index.ts must stay in assemblyscript/assembly.
	- Ask the user for parameter values and assume no defaults.
	- A word that begins with $ is a placeholder the user must fill.

### META: toolclass
	Every gene tool is an instance of Orlune.ToolClass.
	Required properties:
		Name: the identifier used by Orlune and MCP clients
		Title: a human-readable title
		Description: what the tool does
		Version: such as "1.0"
		Tool: the function that runs the tool
	Behaviour hints and their defaults:
		ReadOnly = false, Destructive = true, Idempotent = false, Cacheable = false, OpenWorld = true
	TaskSupport, default "forbidden":
		"forbidden": synchronous only; "optional": the client chooses; "required": the client must run it as a task
	Icons: a list of Orlune.ToolIconClass with
		Src (required; an HTTPS address or a data URI), MIMEType (such as "image/png" or "image/svg+xml"),
		Sizes (such as ["48x48"], or ["any"] for SVG)
	Examples:
		tool.Icons.push(new Orlune.ToolIconClass("https://example.com/icon.png", "image/png", ["48x48"]));
		tool.Icons.push(new Orlune.ToolIconClass("data:image/png;base64,iVBORw0KGgo...", "image/png", ["16x16"]));
		tool.Icons.push(new Orlune.ToolIconClass("https://example.com/icon.svg", "image/svg+xml", ["any"]));
	Several icons may be pushed.

### META: coding-hints
	AssemblyScript and TypeScript hints:
	- No HTML entities in code (such as &lt; and &gt;).
	- Comment the code.
	- There is no async/await.
	- Use let and const, not var.
	- Remove temporary files.
	- Update index.ts after adding a tool, prompt or resource.
	- No union types; no closures.
	- Guard every access to maps and arrays (Array.isArray, hasOwnProperty, Map.has, Set.has).
	- Never modify OrluneSDK.ts.
	- Send the right content type (application/json) and all required headers.
	- Handle errors and unexpected results.
	- Read a failed build's messages.
	- After a failed test read the execution summary: its trace log holds Debug.println output
	  (up to 512 characters per line), [abort] lines with source file, line and column, and [trace] lines,
	  capped as the test topic says; read it in full with test debuglog.
	- Remove println calls after debugging.
	- Use Orlune.ProfileCheckpoint("label") for profiling snapshots (time, WASM memory, running HTTP,
	  file and SQL counts) shown in the summary's "Profile checkpoints" section; remove them once done.
)HELP";

}  // namespace genebuilder
