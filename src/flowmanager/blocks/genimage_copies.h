// Copies of generated images in the data spaces: <data folder>/Gene/<data
// space>/generated_images/<prefix>-<UTC time stamp><extension>. No state; safe
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"

namespace flowmanager::blocks {

inline constexpr std::string_view kDefaultImageFilePrefix = "generated-image";

// Trimmed items in first-seen order, without empty items and repeats.
TextList DedupeStringSlice(const TextList& items);

// Whether the trimmed name is a single path element: not empty, ".", "..", and
// without "/", "\" or control characters (a NUL would cut the path short and
// name another data space).
bool IsSafeDataspaceName(std::string_view name);

// Lower-cased ASCII letters, digits, "-" and "_"; every run of other
// characters becomes one "-" (none at the start); leading and trailing "-"
// and "_" go. "generated-image" when nothing is left.
std::string SanitizeGeneratedImageFileComponent(std::string_view text);

// "<prefix>-<YYYYMMDD-HHMMSS.mmm in UTC><extension of the MIME type>".
std::string BuildGeneratedImageFilename(std::string_view prefix, std::string_view mime_type,
                                        Clock::time_point now = Clock::now());

// Writes the image into every named data space of the configured data folder,
// in order; the paths written. The first failure ends the walk (copies made
// before it stay). A file is never replaced: when the name is taken, "-1",
// "-2", ... goes before the extension. Every folder and file below a data
// space is reached through the gene runtime's path check, so a link inside a
// data space cannot lead the copy out of it.
base::Result<TextList> SaveGeneratedImageCopies(const Bytes& data, std::string_view mime_type,
                                                const TextList& dataspaces,
                                                std::string_view prefix);
// The same under `data_dir` in place of the configured data folder.
base::Result<TextList> SaveGeneratedImageCopiesIn(std::string_view data_dir, const Bytes& data,
                                                  std::string_view mime_type,
                                                  const TextList& dataspaces,
                                                  std::string_view prefix,
                                                  Clock::time_point now = Clock::now());

}  // namespace flowmanager::blocks
