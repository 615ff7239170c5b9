/*
 * Reads entries out of an in-memory ZIP through libzip and returns text or an error as a
 * base::Result. Open lists the entry names once into two maps, one folded and one exact; ReadFile
 * and ReadExact differ only in the map they ask, and both hand the index found to ReadIndex, which
 * inflates. The running total in total_read_ lasts as long as the archive, so reading an entry
 * twice counts its bytes twice, and a read changes shared state.
 */
#include "docreader/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/text.h"

namespace docreader {
namespace {

// Only ASCII letters are lowered; other bytes pass unchanged. "Word\Document.XML" becomes
// "word/document.xml".
std::string Fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The shift divides by 1048576 and rounds down, so 64u << 20 gives "64 MiB".
std::string MiB(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace

// Owns the libzip archive. zip_discard closes it without writing anything back and releases the
// source with it.
struct ZipArchive::Handle {
  zip_t* zip = nullptr;
  ~Handle() {
    if (zip != nullptr) zip_discard(zip);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here, where Handle is complete, because unique_ptr needs the full type to delete it.
ZipArchive::~ZipArchive() = default;

base::Result<std::unique_ptr<ZipArchive>> ZipArchive::Open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer, which stays the caller's.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // Copied before zip_error_fini, since the message belongs to the error object.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Error(text);
  }
  auto handle = std::make_unique<Handle>();
  handle->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (handle->zip == nullptr) {
    // libzip takes over the source only when the open succeeds, so after a failure it must be
    // freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Error(text);
  }
  zip_error_fini(&error);
  const zip_int64_t count = zip_get_num_entries(handle->zip, 0);
  // Exactly 65536 entries still pass. The early return destroys the handle, which closes the
  // archive.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxZipEntries) {
    return base::Error::Wrap("more than " + std::to_string(kMaxZipEntries) + " entries",
                             base::Error(kZipBoundExceeded));
  }
  std::unique_ptr<ZipArchive> archive(new ZipArchive(std::move(handle)));
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(archive->handle_->zip, i, ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    // try_emplace keeps the entry already there, so the lowest index wins. With "A.xml" at 0 and
    // "a.xml" at 1, the folded map holds only index 0 while the exact map holds both.
    archive->folded_.try_emplace(Fold(name), i);
    archive->exact_.try_emplace(name, i);
  }
  return archive;
}

base::Result<std::string> ZipArchive::ReadFile(std::string_view name) {
  auto it = folded_.find(Fold(name));
  if (it == folded_.end()) return base::Error("file " + base::Quote(name) + " not found in ZIP");
  return ReadIndex(it->second, name);
}

base::Result<std::string> ZipArchive::ReadExact(std::string_view name) {
  auto it = exact_.find(std::string(name));
  if (it == exact_.end()) return base::Error("zip entry " + base::Quote(name) + " not found");
  return ReadIndex(it->second, name);
}

base::Result<std::string> ZipArchive::ReadIndex(std::uint64_t index, std::string_view name) {
  // An honest size past the bounds fails before anything is inflated; a
  // dishonest one is caught by counting what inflates.
  zip_stat_t stat;
  // Stays 0 when the size is unknown, and then all data comes through the chunk below.
  std::size_t stated = 0;
  if (zip_stat_index(handle_->zip, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    stated = static_cast<std::size_t>(std::min<zip_uint64_t>(stat.size, kMaxZipEntryBytes));
    if (stat.size > kMaxZipEntryBytes) {
      return base::Error::Wrap(
          "entry " + base::Quote(name) + " inflates past " + MiB(kMaxZipEntryBytes),
          base::Error(kZipBoundExceeded));
    }
  }
  zip_file_t* file = zip_fopen_index(handle_->zip, index, 0);
  if (file == nullptr) {
    return base::Error("opening " + base::Quote(name) + ": " + zip_strerror(handle_->zip));
  }
  // The sizes an archive declares may lie; only the bytes inflated count.
  // Inflating straight into a string of the stated size spares a copy per
  // chunk and the regrowth, which dominate for parts of megabytes.
  std::string data;
  data.reserve(stated);
  // Not zeroed: every entry reads into it at least once, to find its end.
  constexpr std::size_t kChunk = 64 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  std::string failure;
  while (true) {
    // First fills the string up to the stated size, then goes on by chunks until a read returns 0.
    // An entry stating 100 bytes that inflates to 150 gets 100 here and 50 from the chunk.
    if (data.size() < stated) {
      const std::size_t at = data.size();
      data.resize(stated);
      const zip_int64_t got = zip_fread(file, data.data() + at, stated - at);
      // A failed read returns a negative count, which would become a huge size if cast without the
      // max.
      data.resize(at + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0)));
      if (got < 0) {
        failure = "reading " + base::Quote(name) + ": " + zip_file_strerror(file);
        break;
      }
      if (total_read_ + static_cast<std::size_t>(got) > kMaxZipTotalBytes) {
        failure = "entries inflate past " + MiB(kMaxZipTotalBytes) + " together";
        break;
      }
      total_read_ += static_cast<std::size_t>(got);
      if (got > 0) continue;
      // A zero read before the stated size ends the entry with the bytes it has.
      break;
    }
    const zip_int64_t got = zip_fread(file, chunk.get(), kChunk);
    if (got < 0) {
      failure = "reading " + base::Quote(name) + ": " + zip_file_strerror(file);
      break;
    }
    if (got == 0) break;
    const auto n = static_cast<std::size_t>(got);
    // Tested before the append, so the string never grows past the entry bound.
    if (data.size() + n > kMaxZipEntryBytes) {
      failure = "entry " + base::Quote(name) + " inflates past " + MiB(kMaxZipEntryBytes);
      break;
    }
    if (total_read_ + n > kMaxZipTotalBytes) {
      failure = "entries inflate past " + MiB(kMaxZipTotalBytes) + " together";
      break;
    }
    total_read_ += n;
    data.append(chunk.get(), n);
  }
  // The loop is left only by break, so the file is closed once on each path, after any error text
  // has been taken from it.
  zip_fclose(file);
  if (failure.empty()) return data;
  // The first word of the message picks the error kind: read failures start with "reading", bound
  // failures with "entry" or "entries". Rewording a message can change its kind.
  if (failure.starts_with("reading")) return base::Error(failure);
  return base::Error::Wrap(failure, base::Error(kZipBoundExceeded));
}

}  // namespace docreader
