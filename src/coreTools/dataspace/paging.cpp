/*
 * Turns the paging fields of a request into bounded options, and supplies the cursors, query
 * hashes and export sessions that AnswerPage works with. A cursor is a small JSON object written
 * as base64url text, which the client hands back and DecodePagingCursor unpacks. Decoding checks
 * only the form; AnswerPage compares the operation, data space and query hash. Export sessions
 * live on the shared cache under a prefixed key, so storing and looking up must agree on both the
 * key and the exact stored type.
 */
#include "coreTools/dataspace/paging.h"

#include <any>
#include <chrono>
#include <cstdio>

#include "cachemanager/cachemanager.h"
#include "platform/crypto/crypto.h"

namespace dataspace {
namespace {

// A character's position is its 6-bit value in both directions, so a changed order would break
// cursors already handed out.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Collects bytes in `acc` and emits a character for every 6 bits. The byte 0x41 gives 16, "Q", and
// leaves the bits 01; padded with zeros to 010000 they give "Q" again, so the result is "QQ".
std::string Base64Url(std::string_view bytes) {
  std::string out;
  // This is the unpadded length rounded up: 32 bytes need 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Old bits run off the top of the unsigned value without harm, as no more than 12 bits are
    // ever pending.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

// Reverses Base64Url and accepts only what it can produce. "QQ" gives 0x41 with four spare zero
// bits; "QR" is refused because a spare bit is set. Padding and blanks are refused too, as they
// are not in the alphabet.
base::Result<std::string> FromBase64Url(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) return base::Error("invalid cursor encoding");
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Unpadded base64 never leaves a lone 6-bit group, nor non-zero spare bits.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0) return base::Error("invalid cursor encoding");
  return out;
}

// Returns the 32 raw bytes, not hex text; BuildQueryHash makes them printable.
std::string Sha256(std::string_view data) {
  const auto digest =
      platform::crypto::Hash(platform::crypto::Digest::kSha256,
                             {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  return std::string(digest.begin(), digest.end());
}

// The keys must match those DecodePagingCursor reads, since a key it does not find silently leaves
// the default in place.
base::OrderedJson CursorJson(const PagingCursor& c) {
  return base::OrderedJson{{"operation", c.operation},  {"dataspace", c.dataspace},
                           {"queryHash", c.query_hash}, {"offset", c.offset},
                           {"snapshot", c.snapshot},    {"issuedAt", c.issued_at}};
}

std::string CacheKey(const std::string& id) {
  return "dataspace.export:" + id;
}

constexpr cachemanager::Expiration kExportIdle{std::chrono::minutes(30), true};

}  // namespace

PagingOptions ParsePagingOptions(const base::Json& data) {
  auto field = [&data](const char* key) { return base::FindKey(data, key); };
  PagingOptions o;
  o.limit = ParseIntField(field("limit"), 200);
  // A limit of 0 or less becomes 200 and 5000 becomes 2000. AnswerPage relies on a positive limit
  // when it casts it to an unsigned type.
  if (o.limit < 1) o.limit = 200;
  if (o.limit > 2000) o.limit = 2000;
  o.cursor = ParseStringField(field("cursor"));
  o.sort_by = ParseStringField(field("sortBy"));
  // Lower-cased here because the sort looks for exactly "desc" and the text also goes into the
  // query hash.
  o.sort_order = Lower(ParseStringField(field("sortOrder")));
  o.max_bytes = ParseIntField(field("maxBytes"), 0);
  o.count_only = ParseBoolField(field("countOnly"), false);
  o.export_list = ParseBoolField(field("export"), false);
  o.export_id = ParseStringField(field("exportId"));
  o.snapshot_id = ParseStringField(field("snapshotId"));
  return o;
}

std::string BuildQueryHash(const base::Json& query) {
  // base::Json keeps object keys sorted, which makes the text deterministic.
  return Base64Url(Sha256(query.dump()));
}

std::string EncodePagingCursor(const PagingCursor& cursor) {
  return Base64Url(CursorJson(cursor).dump());
}

// Blank text gives a default cursor at offset 0. Missing fields keep their defaults, so {}
// decodes, but its empty operation then fails the match in AnswerPage.
base::Result<PagingCursor> DecodePagingCursor(std::string_view text) {
  PagingCursor c;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return c;
  const std::string bytes = TRY(FromBase64Url(text));
  auto parsed = base::ParseJson(bytes);
  if (!parsed.ok() || !parsed->is_object()) return base::Error("invalid cursor payload");
  // A field of the wrong type, such as a text offset, makes get throw; the catch turns that into
  // an ordinary error.
  try {
    const base::Json& j = *parsed;
    auto text_of = [&j](const char* key, std::string& out) {
      if (const base::Json* v = base::FindKey(j, key)) out = v->get<std::string>();
    };
    auto int_of = [&j](const char* key, std::int64_t& out) {
      if (const base::Json* v = base::FindKey(j, key)) out = v->get<std::int64_t>();
    };
    text_of("operation", c.operation);
    text_of("dataspace", c.dataspace);
    text_of("queryHash", c.query_hash);
    int_of("offset", c.offset);
    text_of("snapshot", c.snapshot);
    int_of("issuedAt", c.issued_at);
  } catch (const std::exception&) {
    return base::Error("invalid cursor payload");
  }
  return c;
}

// Returns null both for an unknown id and for an entry of another type, as the pointer form of
// any_cast does not throw. The cast needs exactly the shared_ptr to const that StoreExportSession
// takes as its parameter.
std::shared_ptr<const ExportSession> LookupExportSession(const std::string& id) {
  auto hit = cachemanager::SharedCache().Get(CacheKey(id));
  if (!hit) return nullptr;
  const auto* session = std::any_cast<std::shared_ptr<const ExportSession>>(&*hit);
  return session != nullptr ? *session : nullptr;
}

// The key is built first because the session is moved away in the next statement.
void StoreExportSession(std::shared_ptr<const ExportSession> session) {
  const std::string key = CacheKey(session->id);
  cachemanager::SharedCache().Set(key, std::move(session), kExportIdle);
}

namespace paging_detail {

// The current UTC time with trailing zeros cut from the fraction: 120000000 ns ends in ".12Z", and
// a whole second has no fraction.
std::string NewSnapshotId() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string text = Rfc3339Seconds(ns / 1'000'000'000);
  text.pop_back();  // the "Z", put back after the fraction
  if (const auto frac = ns % 1'000'000'000; frac != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string f = buf;
    // The fraction is not zero here, so the loop stops at a digit before it reaches the dot.
    while (f.back() == '0')
      f.pop_back();
    text += f;
  }
  return text + "Z";
}

// The id is itself a cursor text, with the time in nanoseconds to tell exports of one query apart.
// Sent as a cursor to list or list_files it is refused, because its operation is "export".
std::string NewExportId(const PageQuery& q, const std::string& hash, const std::string& snapshot) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return EncodePagingCursor({"export", q.dataspace, hash, 0, snapshot, ns});
}

std::string JsonText(const base::OrderedJson& value) {
  return base::ToJsonText(value);
}

}  // namespace paging_detail
}  // namespace dataspace
