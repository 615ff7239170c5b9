// The built-in readers, one file each, and the order in which they register.
// A new format adds its file, one declaration here and one line in
// builtin_readers.cpp.
#pragma once

#include <span>

#include "docreader/docreader.h"

namespace docreader {

const Reader& CsvReader();
const Reader& DocxReader();
const Reader& EpubReader();
const Reader& HtmlReader();
const Reader& MarkdownReader();
const Reader& OdsReader();
const Reader& OdtReader();
const Reader& PdfReader();
const Reader& TextReader();
const Reader& TsvReader();
const Reader& XlsxReader();
const Reader& LatexReader();
const Reader& RstReader();
const Reader& Fb2Reader();
const Reader& RtfReader();

// The built-in readers in their order of registration.
std::span<const Reader* const> BuiltinReaders();

}  // namespace docreader
