// The document readers behind "readAsMarkdown" and "convertToMarkdown", and
// what a failed conversion leaves for the gene ("markdownGetError").
//
// The readers themselves belong to the document package; LookupMarkdownReader
// is the one place where the file functions ask for them.
#pragma once

#include <string>
#include <string_view>

#include "docreader/docreader.h"
#include "platform/wasm/wasm.h"

namespace genemanager::host {

using MarkdownReader = docreader::Reader;

// The reader for `ext`, or null. "csv", ".csv" and ".CSV" are one extension;
// the empty extension has none.
const MarkdownReader* LookupMarkdownReader(std::string_view ext);

// The extension of a path: from the last "." after the last "/", lower-cased;
// empty when there is none.
std::string PathExtension(std::string_view path);

// Notes how the call's latest conversion went: `error` is empty after a
// success. A failure is kept for the gene to hand its caller, which would
// otherwise see an empty result and no reason, and goes to the event log.
void NoteConversion(platform::wasm::HostCall& call, std::string error);

// Registers "markdownGetError": the error of the call's latest conversion,
// empty when it succeeded or none ran; part of the file group.
void RegisterDocumentErrorFunc();

}  // namespace genemanager::host
