#include "platform/wasm/module_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/path.h"
#include "platform/crypto/crypto.h"
#include "platform/wasm/rewrite/prepared_bytes.h"
#include "platform/wasm/wasm.h"

namespace platform::wasm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSuffix = ".rewrite";
// Beyond this many kept rewrites, or bytes of them, the least recently used go: genes come and
// go, and every version of one is a file of its own (a hundred genes keep about 14 MiB).
constexpr std::size_t kMaxKept = 1000;
constexpr std::uintmax_t kMaxKeptBytes = std::uintmax_t{256} << 20;
constexpr std::size_t kDigestBytes = 32;

std::mutex g_dir_mu;
std::string g_dir;

std::string Dir() {
  std::lock_guard lock(g_dir_mu);
  return g_dir;
}

std::string KeyOf(std::span<const std::uint8_t> wasm, const rewrite::Limits& limits) {
  crypto::Hasher hasher(crypto::Digest::kSha256);
  const std::string head = "orlune module rewrite\n" + std::string(rewrite::RewriteVersion()) +
                           "\n" + std::to_string(limits.max_memory_pages) + " " +
                           std::to_string(limits.max_table_elements) + "\n";
  hasher.Update(crypto::AsBytes(head));
  hasher.Update(wasm);
  return crypto::HexEncode(hasher.Finish());
}

// A kept file is the digest of its content, then the content: a file cut short or changed on the
// disk is not taken for a rewrite.
std::optional<rewrite::PreparedModule> ReadKept(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text.ok() || text->size() < kDigestBytes) return std::nullopt;
  const auto bytes = crypto::AsBytes(*text);
  const auto content = bytes.subspan(kDigestBytes);
  const crypto::Bytes digest = crypto::Hash(crypto::Digest::kSha256, content);
  if (!std::equal(digest.begin(), digest.end(), bytes.begin())) return std::nullopt;
  auto prepared = rewrite::Decode(content);
  if (!prepared.ok()) return std::nullopt;
  // Used now: the last to go when the folder is trimmed.
  (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
  return std::move(prepared).value();
}

// What a listing of the folder found once trimmed.
struct Held {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
};

// Drops the least recently used files beyond kMaxKept or kMaxKeptBytes, and files left
// half-written by a run that ended while writing; answers what stays.
Held Trim(const std::string& dir) {
  struct Kept {
    fs::file_time_type used;
    std::uintmax_t size;
    fs::path path;
  };
  std::error_code ec;
  std::vector<Kept> kept;
  std::uintmax_t total = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const auto written = it->last_write_time(ec);
    if (ec) continue;
    if (path.extension() == kSuffix) {
      const std::uintmax_t size = it->file_size(ec);
      if (ec) continue;
      kept.push_back(Kept{written, size, path});
      total += size;
    } else if (path.extension() == ".tmp" &&
               fs::file_time_type::clock::now() - written > std::chrono::hours(1)) {
      fs::remove(path, ec);
    }
  }
  if (kept.size() <= kMaxKept && total <= kMaxKeptBytes) return {kept.size(), total};
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
  std::size_t count = kept.size();
  for (const Kept& file : kept) {
    if (count <= kMaxKept && total <= kMaxKeptBytes) break;
    fs::remove(file.path, ec);
    --count;
    total -= file.size;
  }
  return {count, total};
}

// The folder's content as this process last listed it, plus what it wrote since. A listing (a
// stat of every file) after each write made a start that meets many new modules quadratic in
// the folder's size; now the folder is listed once, and again only when what it may hold
// passes a bound. Files that another process writes meanwhile are seen at the next listing.
std::mutex g_held_mu;
std::string g_held_dir;
std::optional<Held> g_held;

void Wrote(const std::string& dir, std::uintmax_t size) {
  std::lock_guard lock(g_held_mu);
  if (g_held_dir != dir) {
    g_held_dir = dir;
    g_held.reset();
  }
  if (g_held && g_held->files < kMaxKept && g_held->bytes + size <= kMaxKeptBytes) {
    ++g_held->files;
    g_held->bytes += size;
    return;
  }
  g_held = Trim(dir);
}

void Keep(const std::string& dir, const std::string& path,
          const rewrite::PreparedModule& prepared) {
  static std::atomic<std::uint64_t> next{0};
  if (!base::MakeDirs(dir, 0700).ok()) return;
  const std::vector<std::uint8_t> content = rewrite::Encode(prepared);
  const crypto::Bytes digest = crypto::Hash(crypto::Digest::kSha256, content);
  std::string file(digest.begin(), digest.end());
  file.append(content.begin(), content.end());
  // Written beside it and renamed, so that no reader sees a file half-written; not synced, since
  // a file that did not reach the disk whole fails its digest and is made again.
  const std::string temporary =
      path + "." + std::to_string(::getpid()) + "." + std::to_string(next++) + ".tmp";
  std::error_code ec;
  if (!base::WriteFile(temporary, file, 0600).ok()) {
    fs::remove(temporary, ec);
    return;
  }
  fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return;
  }
  Wrote(dir, file.size());
}

}  // namespace

void SetModuleCacheDir(std::string dir) {
  std::lock_guard lock(g_dir_mu);
  g_dir = std::move(dir);
}

namespace detail {

base::Result<rewrite::PreparedModule> PrepareKept(std::span<const std::uint8_t> wasm,
                                                  const rewrite::Limits& limits,
                                                  const EngineValidates& validates) {
  auto prepare = [&] { return rewrite::Prepare(wasm, limits, validates && validates(wasm)); };
  const std::string dir = Dir();
  if (dir.empty()) return prepare();
  const std::string path = base::JoinPath({dir, KeyOf(wasm, limits) + std::string(kSuffix)});
  if (auto kept = ReadKept(path)) return std::move(*kept);
  rewrite::PreparedModule prepared = TRY(prepare());
  Keep(dir, path, prepared);
  return prepared;
}

}  // namespace detail
}  // namespace platform::wasm
