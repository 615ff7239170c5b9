/*
 * Replaces the text of a span with a token, a mask, a shortened form, a fixed text, a fake value,
 * a digest or a ciphertext. ApplyStrategy is the way in: it tests the condition, marks the span
 * and picks one helper by the strategy's exact name. The layout helpers need only the text and the
 * strategy, while Redact and RandomReplace also read and write the run's context, so that a token
 * can be undone and a text met again gets the same fake. The keyed helpers take hex key material
 * from the context's policy.
 */
#include "filtermanager/strategy.h"

#include <charconv>
#include <cstdint>

#include "filtermanager/anonymizers.h"
#include "filtermanager/condition.h"
#include "filtermanager/word_index.h"
#include "platform/crypto/crypto.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {

namespace crypto = platform::crypto;

namespace {

// A mask longer than this falls back to the text's length: a policy value must
// not be able to make a run allocate gigabytes.
constexpr std::size_t kMaxMaskBytes = 1 << 20;

// Works in one pass, so text inserted from `to` is not searched again. `from` must not be empty:
// the search would then keep matching at the same place.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out.append(to);
    copied = at + from.size();
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i)
    out.append(piece);
  return out;
}

// The last character boundary at or before `pos`, so that a byte cut never
// splits a character.
std::size_t BoundaryAtOrBefore(std::string_view text, std::size_t pos) {
  // Character sizes are known only by decoding, so the walk starts at the front. In "a€12" the
  // boundaries are 0, 1, 4, 5 and 6, so `pos` 2 gives 1.
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = at + platform::unicode::DecodeFirst(text.substr(at)).size;
    if (next > pos) break;
    at = next;
  }
  return at;
}

// A token made from the format, recorded in the context so that it can be undone.
std::string Redact(FilterContext& ctx, Span& span, const FilterStrategy& strategy) {
  std::string token(strategy.redaction_format.empty() ? kDefaultRedactionFormat
                                                      : strategy.redaction_format);
  const std::string id = ctx.NextRedactionID(span.filter_type);
  // The id is the type, one separator and the count. Cutting by the type's length, not at the
  // first dash, suits types that hold a dash: "person-name-1" gives "1".
  const std::string counter = id.substr(span.filter_type.size() + 1);
  ReplaceAll(token, "%T", platform::unicode::ToUpper(span.filter_type));
  ReplaceAll(token, "%t", span.filter_type);
  ReplaceAll(token, "%n", counter);
  ReplaceAll(token, "%l", span.classification);
  // The span's text goes in last, so that a percent code inside it stays as written and is not
  // expanded by another pass.
  ReplaceAll(token, "%v", span.text);
  ctx.RecordRedaction(id, span.text);
  span.redaction_id = id;
  return token;
}

// Repeats the mask once per byte of the text, or `mask_length` times when all of that value reads
// as a number; "3x" leaves the text's length in force. The mask may be longer than one character:
// "<>" over two bytes gives "<><>".
std::string Mask(std::string_view text, const FilterStrategy& strategy) {
  const std::string_view mask =
      strategy.mask_character.empty() ? std::string_view("*") : strategy.mask_character;
  std::size_t count = text.size();
  std::string_view length = strategy.mask_length;
  if (!length.empty() && length != "same") {
    // from_chars takes no plus sign, so "+3" would otherwise be refused.
    if (length.starts_with('+')) length.remove_prefix(1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    // A negative count counts as absent.
    if (ec == std::errc() && end == length.data() + length.size() && n >= 0 &&
        static_cast<unsigned long long>(n) * mask.size() <= kMaxMaskBytes)
      count = static_cast<std::size_t>(n);
  }
  return Repeat(mask, count);
}

// Counts four bytes, not characters, and keeps more when the cut would split a character. A text
// of up to four bytes comes back whole.
std::string Last4(std::string_view text) {
  if (text.size() <= 4) return std::string(text);
  const std::size_t cut = BoundaryAtOrBefore(text, text.size() - 4);
  return std::string(cut, '*') + std::string(text.substr(cut));
}

// The number to leave counts bytes; at zero or less, or at the text's length or more, the text
// comes back whole. Moving the cut back to a boundary keeps less of a front but more of an end:
// leaving 2, "aé" becomes "a**" with "trailing", and "xéa" becomes "*éa" with any other position.
std::string Truncate(std::string_view text, const FilterStrategy& strategy) {
  const int n = strategy.truncate_leave_characters;
  const std::size_t length = text.size();
  if (n <= 0 || static_cast<std::size_t>(n) >= length) return std::string(text);
  const auto leave = static_cast<std::size_t>(n);
  if (strategy.truncate_position == "trailing") {
    const std::size_t cut = BoundaryAtOrBefore(text, leave);
    return std::string(text.substr(0, cut)) + std::string(length - cut, '*');
  }
  const std::size_t cut = BoundaryAtOrBefore(text, length - leave);
  return std::string(cut, '*') + std::string(text.substr(cut));
}

// Takes the first character of each word, not its first byte. A capital may be longer than its
// letter: "straße ßig" gives "S. SS.".
std::string Abbreviate(std::string_view text) {
  std::string out;
  ForEachWord(text, [&](std::size_t start, std::size_t) {
    const std::size_t size = platform::unicode::DecodeFirst(text.substr(start)).size;
    if (!out.empty()) out += ' ';
    out += platform::unicode::ToUpperFull(text.substr(start, size));
    out += '.';
  });
  return out;
}

std::string ZeroLeading(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c < '0' || c > '9') break;
    c = '0';
  }
  return out;
}

// The error of a hex text that does not decode; says nothing of its content.
base::Error BadHex(std::string_view hex) {
  return base::Error(hex.size() % 2 != 0 ? "odd length hex string" : "invalid hex digit");
}

base::Result<crypto::SecretBytes> DecodeHex(std::string_view hex, std::string_view what) {
  auto bytes = crypto::HexDecode(hex);
  if (!bytes) return base::Error::Wrap(what, BadHex(hex));
  return std::move(*bytes);
}

// The IV comes from the policy too, so under one policy equal texts give equal output. Key hex, IV
// hex, IV length and key length are checked in this order, and the first failure is reported.
base::Result<std::string> CryptoReplace(const Policy& policy, std::string_view text) {
  if (!policy.crypto)
    return base::Error("crypto configuration required for CRYPTO_REPLACE strategy");
  const auto key = TRY(DecodeHex(policy.crypto->key, "invalid crypto key"));
  const auto iv = TRY(DecodeHex(policy.crypto->iv, "invalid crypto IV"));
  if (iv.size() != 16)
    return base::Error::Wrap("invalid crypto IV", base::Error("IV must be 16 bytes"));
  crypto::AesKind kind;
  switch (key.size()) {
    case 16:
      kind = crypto::AesKind::kAes128Cbc;
      break;
    case 24:
      kind = crypto::AesKind::kAes192Cbc;
      break;
    case 32:
      kind = crypto::AesKind::kAes256Cbc;
      break;
    default:
      return base::Error::Wrap("failed to create cipher",
                               base::Error("invalid key size " + std::to_string(key.size())));
  }
  const auto ciphertext = TRY(crypto::AesCbcEncrypt(kind, key, iv, crypto::AsBytes(text)));
  return crypto::Base64Encode(ciphertext);
}

base::Result<StrategyOutcome> HashReplace(std::string_view text, bool salted) {
  crypto::Hasher hasher(crypto::Digest::kSha256);
  hasher.Update(crypto::AsBytes(text));
  std::string salt;
  if (salted) {
    std::array<std::uint8_t, 16> raw{};
    if (auto drawn = crypto::RandomBytes(raw); !drawn.ok())
      return base::Error::Wrap("failed to generate salt", std::move(drawn).error());
    salt = crypto::HexEncode(raw);
    // The 32 hex characters are hashed, not the 16 raw bytes, so a digest can be computed again
    // with the salt exactly as returned.
    hasher.Update(crypto::AsBytes(salt));
  }
  return StrategyOutcome{crypto::HexEncode(hasher.Finish()), std::move(salt)};
}

// Shifts each ASCII digit by a byte of one digest over key, tweak and all the digits. Equal input
// gives equal output, and a change to one digit can change the others too.
base::Result<std::string> FpeReplace(const Policy& policy, std::string_view text) {
  if (!policy.fpe)
    return base::Error("FPE configuration required for FPE_ENCRYPT_REPLACE strategy");
  std::vector<std::uint8_t> digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits.push_back(static_cast<std::uint8_t>(c - '0'));
  // Returns before any key material is decoded, so a text without digits succeeds even with a key
  // that is not hex.
  if (digits.empty()) return std::string(text);
  const auto key = TRY(DecodeHex(policy.fpe->key, "invalid FPE key"));
  const auto tweak = TRY(DecodeHex(policy.fpe->tweak, "invalid FPE tweak"));
  crypto::Hasher hasher(crypto::Digest::kSha256);
  hasher.Update(key);
  hasher.Update(tweak);
  hasher.Update(digits);
  const crypto::Bytes h = hasher.Finish();
  // ASCII digits never occur inside a multi-byte character: a byte walk keeps
  // every other character in place.
  std::string out(text);
  std::size_t i = 0;
  for (char& c : out) {
    if (c < '0' || c > '9') continue;
    // The sum wraps at 256 before the remainder is taken: digit 9 with byte 250 gives 259, then 3.
    // The digest has 32 bytes, so a 33rd digit starts again at the first.
    const auto sum = static_cast<std::uint8_t>(digits[i] + h[i % h.size()]);
    c = static_cast<char>('0' + sum % 10);
    ++i;
  }
  return out;
}

}  // namespace

StrategyApplier::StrategyApplier(NameLists* names) {
  const auto digits = std::make_shared<const DigitAnonymizer>();
  // A type absent from this map still gets a fake, through the fallback in RandomReplace. The
  // numbers passed are fixed lengths, whatever the text.
  anonymizers_ = {
      {std::string(kTypeAge), digits},
      {std::string(kTypeCreditCard), digits},
      {std::string(kTypeEmail), std::make_shared<const EmailAnonymizer>()},
      {std::string(kTypeIPv4), std::make_shared<const IPv4Anonymizer>()},
      {std::string(kTypeIPv6), std::make_shared<const IPv6Anonymizer>()},
      {std::string(kTypeMACAddress), std::make_shared<const MACAddressAnonymizer>()},
      {std::string(kTypeURL), std::make_shared<const URLAnonymizer>()},
      {std::string(kTypePersonName),
       std::make_shared<const NameAnonymizer>(NameAnonymizer::Kind::kPerson, names)},
      {std::string(kTypeFirstName),
       std::make_shared<const NameAnonymizer>(NameAnonymizer::Kind::kFirst, names)},
      {std::string(kTypeSurname),
       std::make_shared<const NameAnonymizer>(NameAnonymizer::Kind::kSurname, names)},
      {std::string(kTypeDate), digits},
      {std::string(kTypeBankRouting), std::make_shared<const NumericAnonymizer>(9)},
      {std::string(kTypeBitcoinAddress), std::make_shared<const AlphanumericAnonymizer>(34)},
      {std::string(kTypeIBAN), std::make_shared<const IBANAnonymizer>()},
      {std::string(kTypeSSN), digits},
      {std::string(kTypePhoneNumber), digits},
  };
}

// Looks in the cache first, then checks whether the text is itself a fake, and only then draws a
// new one. Lookup and store must use the same scope and id, or a text met again would get a second
// fake.
std::string StrategyApplier::RandomReplace(FilterContext& ctx, const Span& span,
                                           const FilterStrategy& strategy) const {
  const bool context_scope = strategy.replacement_scope == "context";
  AnonymizationCache& cache = ctx.anonymization_cache;
  const auto cached = context_scope ? cache.GetContextReplacement(ctx.context_id, span.text)
                                    : cache.GetDocumentReplacement(ctx.document_id, span.text);
  if (cached) return *cached;
  // A fake value handed out earlier is not anonymised a second time.
  if (cache.ContainsReplacement(span.text)) return span.text;
  std::shared_ptr<const Anonymizer> anonymizer;
  {
    // The lock covers only the map lookup. The copied shared_ptr keeps the generator alive, so the
    // fake is made without the lock.
    std::shared_lock lock(mu_);
    if (auto it = anonymizers_.find(span.filter_type); it != anonymizers_.end())
      anonymizer = it->second;
  }
  const std::string fake =
      anonymizer ? anonymizer->Anonymize(span.text) : AlphanumericAnonymizer().Anonymize(span.text);
  if (context_scope)
    cache.SetContextReplacement(ctx.context_id, span.text, fake);
  else
    cache.SetDocumentReplacement(ctx.document_id, span.text, fake);
  return fake;
}

base::Result<StrategyOutcome> StrategyApplier::ApplyStrategy(FilterContext& ctx, Span& span,
                                                             const FilterStrategy& strategy) const {
  if (!strategy.condition.empty() && !EvaluateCondition(strategy.condition, span, ctx.context_id)) {
    span.applied = false;
    return StrategyOutcome{span.text, {}};
  }
  // Set before the strategy runs, so it stays true when the strategy then fails; callers must look
  // at the result as well.
  span.applied = true;
  const std::string& name = strategy.strategy;
  const auto replaced = [](std::string text) { return StrategyOutcome{std::move(text), {}}; };
  if (name == kStrategyRedact) return replaced(Redact(ctx, span, strategy));
  if (name == kStrategyMask) return replaced(Mask(span.text, strategy));
  if (name == kStrategyLast4) return replaced(Last4(span.text));
  if (name == kStrategyTruncate) return replaced(Truncate(span.text, strategy));
  if (name == kStrategyAbbreviate) return replaced(Abbreviate(span.text));
  if (name == kStrategyZeroLeading) return replaced(ZeroLeading(span.text));
  if (name == kStrategyStaticReplace) return replaced(strategy.static_replacement);
  if (name == kStrategyRandomReplace) return replaced(RandomReplace(ctx, span, strategy));
  if (name == kStrategyHashSHA256Replace) return HashReplace(span.text, strategy.salt);
  if (name == kStrategyCryptoReplace || name == kStrategyFPEEncryptReplace) {
    // Both helpers take the policy by reference, so a null pointer must be caught here first.
    if (!ctx.policy) return base::Error("filter run without a policy");
    return replaced(TRY(name == kStrategyCryptoReplace ? CryptoReplace(*ctx.policy, span.text)
                                                       : FpeReplace(*ctx.policy, span.text)));
  }
  return base::Error("unknown strategy: " + name);
}

}  // namespace filtermanager
