// The cryptography functions called as the engine calls them: published
// vectors through both forms, the limits at and past each bound, and the
// failures that must not look like successes.
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <tuple>

#include "base/json.h"
#include "base/utf8.h"
#include "genemanager/as_memory.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/host/crypto_limits.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/testing/fake_call_test.h"

namespace genemanager::host {
namespace {

namespace pcrypto = platform::crypto;
using testing::FakeInstance;

// Bad hex is recorded as a failure but does not stop the test; the caller goes on with an empty
// string.
std::string Unhex(std::string_view hex) {
  auto bytes = pcrypto::HexDecode(hex);
  EXPECT_TRUE(bytes) << hex;
  return bytes ? std::string(pcrypto::AsText(*bytes)) : std::string();
}

// Mostly used for hex: Repeat("0b", 20) is 40 digits, which Unhex turns into 20 bytes. A count of
// 0 gives an empty string.
std::string Repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += unit;
  return out;
}

// One argument of a call. A string is raw bytes for kData, kHexed and
// kBase64: the text form passes kData as text, kHexed as its hex and kBase64
// as its Base64, the byte form all three as a Uint8Array. kPlain is a text in both forms, kNumber a
// number, and kTextOnly is passed by the text form alone (an output selector).
struct Arg {
  // The way decides how one value is encoded for either form, so a vector is written down once and
  // still drives both functions.
  enum Way { kPlain, kData, kHexed, kBase64, kNumber, kTextOnly } way;
  // Holds the raw bytes and never their hex or Base64, because TextForm does the encoding. A value
  // that is already hex would be encoded twice.
  std::string value;
  // Read for kNumber alone; it goes into the argument list as it is, where the other ways pass an
  // address.
  std::uint32_t number = 0;
};
Arg Plain(std::string s) {
  return {Arg::kPlain, std::move(s)};
}
Arg Data(std::string bytes) {
  return {Arg::kData, std::move(bytes)};
}
Arg Hexed(std::string bytes) {
  return {Arg::kHexed, std::move(bytes)};
}
Arg B64(std::string bytes) {
  return {Arg::kBase64, std::move(bytes)};
}
Arg Num(std::uint32_t n) {
  return {Arg::kNumber, "", n};
}
Arg TextOnly(std::string s) {
  return {Arg::kTextOnly, std::move(s)};
}

// One simulated gene call with its own memory and trace. Str and Array place arguments in that
// memory and give their addresses, Call runs the host function, and Text and Bytes turn the
// address it answers into a string that a test can compare.
class Crypto {
 public:
  // The default context has neither a deadline nor a cancellation; the tests about those pass
  // their own. The trace is added on top of whichever context is given.
  explicit Crypto(const base::ContextPtr& ctx = base::Background())
      : call_(WithTextValue(ctx, kDebuggerKey, trace_)) {}

  std::uint32_t Str(std::string_view s) { return call_.Str(s); }
  std::uint32_t Array(std::string_view bytes) {
    const std::uint32_t buffer = call_.Buffer(bytes);
    const auto n = static_cast<std::uint32_t>(bytes.size());
    // Builds the 12-byte header of an AssemblyScript Uint8Array: buffer address, start of the data
    // and length in bytes, each a little-endian 32-bit word. For "abc" in a buffer at 0x1234 the
    // bytes are 34 12 00 00, 34 12 00 00, 03 00 00 00.
    std::vector<std::uint8_t> words(12);
    for (int i = 0; i < 4; ++i) {
      // Both addresses are the same because the view starts at the first byte of its buffer. Step
      // i takes bits 8i to 8i+7, lowest byte first.
      words[i] = words[4 + i] = static_cast<std::uint8_t>(buffer >> (8 * i));
      words[8 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return call_.fake().Object(FakeInstance::kBytesId, words);
  }

  std::uint32_t Call(std::string_view fn, const std::vector<std::uint32_t>& args) {
    // The answer is 64 bits wide so that a failure can be negative while an address of 0x80000000
    // or more stays positive. The check does not stop the test, so after a failure the returned
    // number means nothing.
    const std::int64_t r = call_.Invoke(*modules_, fn, args);
    EXPECT_GE(r, 0) << fn << " is missing or ended the call";
    return static_cast<std::uint32_t>(r);
  }
  // A text answer; "<0>" for none.
  std::string Text(std::string_view fn, const std::vector<std::uint32_t>& args) {
    return call_.Text(Call(fn, args));
  }
  // A byte-array answer as hex; "<0>" for none.
  std::string Bytes(std::string_view fn, const std::vector<std::uint32_t>& args) {
    const std::uint32_t p = Call(fn, args);
    // A zero address means the function failed, while an empty array has an address and gives "".
    // The limit tests rest on this difference.
    if (p == 0) return "<0>";
    auto bytes = readASUint8Array(p, call_.fake());
    // "<unreadable>" can never equal an expected value, since those are hex digits or "<0>".
    return bytes.ok() ? pcrypto::HexEncode(*bytes) : "<unreadable>";
  }

  // The text form of `fn` with `args`, or nothing when a kData argument is not text.
  std::optional<std::string> TextForm(std::string_view fn, const std::vector<Arg>& args) {
    std::vector<std::uint32_t> ps;
    for (const Arg& a : args) {
      // kData travels as a string here, and bytes that are not UTF-8 cannot do so unchanged. The
      // key of 131 bytes 0xaa is such a case: its vector is then checked in the byte form alone.
      if (a.way == Arg::kData && !base::IsValidUtf8(a.value)) return std::nullopt;
      if (a.way == Arg::kNumber)
        ps.push_back(a.number);
      else if (a.way == Arg::kHexed)
        ps.push_back(Str(pcrypto::HexEncode(pcrypto::AsBytes(a.value))));
      else if (a.way == Arg::kBase64)
        ps.push_back(Str(pcrypto::Base64Encode(pcrypto::AsBytes(a.value))));
      else
        ps.push_back(Str(a.value));
    }
    return Text(fn, ps);
  }
  // The byte form's answer: bytes as hex, or the text of a function answering text.
  std::string ByteForm(std::string_view fn, const std::vector<Arg>& args, bool answers_text) {
    std::vector<std::uint32_t> ps;
    for (const Arg& a : args) {
      // The byte form has no output selector, so passing one would shift the arguments after it or
      // make the count wrong.
      if (a.way == Arg::kTextOnly) continue;
      if (a.way == Arg::kNumber)
        ps.push_back(a.number);
      else if (a.way == Arg::kPlain)
        ps.push_back(Str(a.value));
      else
        ps.push_back(Array(a.value));
    }
    // "cryptoHash" becomes "cryptoHashWithBytes"; a function whose byte form has another name
    // cannot be tested through here.
    const std::string name = std::string(fn) + "WithBytes";
    return answers_text ? Text(name, ps) : Bytes(name, ps);
  }

  // A call whose arguments are all texts.
  std::string T(std::string_view fn, const std::vector<std::string>& texts) {
    // The addresses are pushed in the order of the texts, which must be the parameter order of the
    // host function. Functions that take a number need Text with an explicit list.
    std::vector<std::uint32_t> ps;
    for (const auto& t : texts)
      ps.push_back(Str(t));
    return Text(fn, ps);
  }

  const std::shared_ptr<DebugObject>& trace() const { return trace_; }
  // Lets a test place objects that Str and Array would not make, such as a string with an odd
  // number of bytes.
  FakeInstance& fake() { return call_.fake(); }

 private:
  // Has to stay above call_: members are initialised in the order of their declaration, and the
  // constructor hands trace_ to the context that call_ is built from.
  std::shared_ptr<DebugObject> trace_ = std::make_shared<DebugObject>();
  testing::FakeCall call_;
  std::shared_ptr<platform::wasm::HostModules> modules_ = testing::HostModulesFor("/root");
};

// A published vector: both forms of `fn` must answer `want` (hex), the text
// form when every kData argument is text.
struct Vector {
  // Appears in failure messages only and has no effect on the call.
  const char* source;
  const char* fn;
  std::vector<Arg> args;
  // For functions that answer text this is the text itself, such as "true". Hex must be lower
  // case, because the comparison is between strings.
  const char* want;
  // The three flags come last and have defaults, so an entry names them by position and only as
  // far as it needs to change one.
  bool text_form = true;
  bool byte_form = true;
  // Set for the Ed25519 verifications, whose byte form takes arrays but answers "true" or "false".
  // Reading that answer as a byte array would not give the text.
  bool byte_form_answers_text = false;
};

TEST(CryptoVectors, PublishedVectorsInTextAndByteForms) {
  const std::string abc = "abc", jefe = "Jefe", jefe_data = "what do ya want for nothing?";
  // 131 bytes are more than the 64-byte block of SHA-256, so HMAC has to hash this key before
  // using it.
  const std::string key_0b20 = Unhex(Repeat("0b", 20)), key_aa131 = Unhex(Repeat("aa", 131));
  const std::string ikm_0b22 = Unhex(Repeat("0b", 22));
  // The input key, the salt and the info of this vector are 80 bytes each: 00 to 4f, 60 to af and
  // b0 to ff. With 82 bytes of output the expansion needs three SHA-256 blocks, as two give only
  // 64.
  const std::string long_ikm = Unhex(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f");
  const std::string long_salt = Unhex(
      "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const std::string long_info = Unhex(
      "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
      "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
      "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const std::string gcm_key = Unhex("feffe9928665731c6d6a8f9467308308");
  const std::string gcm_plain = Unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  // The host's private key is the 32-byte seed followed by the 32-byte public key, so the signing
  // vectors join the two.
  const std::string ed_seed1 =
      Unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string ed_pub1 =
      Unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string ed_seed2 =
      Unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string ed_pub2 =
      Unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string ed_seed3 =
      Unhex("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7");
  const std::string ed_pub3 =
      Unhex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025");
  // Kept as hex because the signing vectors compare it as it stands; the verifying vectors decode
  // it with Unhex.
  const char* ed_sig1 =
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
      "f9b46bd25bf5f0595bbe24655141438e7a100b";
  const char* ed_sig2 =
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
      "f11d8c387b2eaeb4302aeeb00d291612bb0c00";
  const char* ed_sig3 =
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
      "4dc6594a7c15e9716ed28dc027beceea1ec40a";
  const std::string mnemonic1 =
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "about";
  const std::string mnemonic2 =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";

  // Some entries check each other. The RFC 5869 extract result is the key of the expand entry,
  // whose 42 bytes equal those of the single call, and the two sides of RFC 7748 6.1 expect the
  // same secret. The GCM entry turns the text form off, because its plaintext is not UTF-8 and
  // could not come back unchanged as text. The BIP-39 entries turn the byte form off, as they take
  // texts alone.
  const Vector vectors[] = {
      // FIPS 180 and 202 examples.
      {"MD5 abc",
       "cryptoHash",
       {Plain("md5"), Data(abc), TextOnly("hex")},
       "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA-1 abc",
       "cryptoHash",
       {Plain("sha1"), Data(abc), TextOnly("hex")},
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA-256 abc",
       "cryptoHash",
       {Plain("sha256"), Data(abc), TextOnly("hex")},
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 empty",
       "cryptoHash",
       {Plain("sha256"), Data(""), TextOnly("")},
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA-256 448 bits",
       "cryptoHash",
       {Plain("sha256"), Data("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        TextOnly("hex")},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"SHA-384 abc",
       "cryptoHash",
       {Plain("sha384"), Data(abc), TextOnly("hex")},
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
       "34c825a7"},
      {"SHA-512 abc",
       "cryptoHash",
       {Plain("sha512"), Data(abc), TextOnly("hex")},
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
       "3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"SHA3-256 abc",
       "cryptoHash",
       {Plain("sha3-256"), Data(abc), TextOnly("hex")},
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"SHA3-512 abc",
       "cryptoHash",
       {Plain("sha3-512"), Data(abc), TextOnly("hex")},
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647"
       "e3934057340b4cf408d5a56592f8274eec53f0"},
      // RFC 4231 (and the SHA3-256 HMAC of its case 2, from openssl dgst).
      {"RFC 4231 1 SHA-256",
       "cryptoHmac",
       {Plain("sha256"), Data(key_0b20), Data("Hi There"), TextOnly("hex")},
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"RFC 4231 1 SHA-512",
       "cryptoHmac",
       {Plain("sha512"), Data(key_0b20), Data("Hi There"), TextOnly("hex")},
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274ea"
       "ea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"RFC 4231 2 SHA-256",
       "cryptoHmac",
       {Plain("sha256"), Data(jefe), Data(jefe_data), TextOnly("hex")},
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"RFC 4231 2 SHA-384",
       "cryptoHmac",
       {Plain("sha384"), Data(jefe), Data(jefe_data), TextOnly("hex")},
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecf"
       "ab21649"},
      {"HMAC-SHA3-256 Jefe",
       "cryptoHmac",
       {Plain("sha3-256"), Data(jefe), Data(jefe_data), TextOnly("hex")},
       "c7d4072e788877ae3596bbb0da73b887c9171f93095b294ae857fbe2645e1ba5"},
      {"RFC 4231 6 SHA-256",
       "cryptoHmac",
       {Plain("sha256"), Data(key_aa131),
        Data("Test Using Larger Than Block-Size Key - Hash Key First"), TextOnly("hex")},
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // RFC 5869.
      {"RFC 5869 1",
       "cryptoHkdf",
       {Plain("sha256"), Hexed(ikm_0b22), Hexed(Unhex("000102030405060708090a0b0c")),
        Data(Unhex("f0f1f2f3f4f5f6f7f8f9")), Num(42)},
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"RFC 5869 1 extract",
       "cryptoHkdfExtract",
       {Plain("sha256"), Hexed(ikm_0b22), Hexed(Unhex("000102030405060708090a0b0c"))},
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"},
      {"RFC 5869 1 expand",
       "cryptoHkdfExpand",
       {Plain("sha256"),
        Hexed(Unhex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5")),
        Data(Unhex("f0f1f2f3f4f5f6f7f8f9")), Num(42)},
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"RFC 5869 2",
       "cryptoHkdf",
       {Plain("sha256"), Hexed(long_ikm), Hexed(long_salt), Data(long_info), Num(82)},
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65"
       "e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"RFC 5869 3",
       "cryptoHkdf",
       {Plain("sha256"), Hexed(ikm_0b22), Hexed(""), Data(""), Num(42)},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {"RFC 5869 3 extract",
       "cryptoHkdfExtract",
       {Plain("sha256"), Hexed(ikm_0b22), Hexed("")},
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04"},
      // RFC 6070 (PBKDF2-HMAC-SHA1) and the common SHA-256 and SHA-512 ones (openssl kdf).
      {"RFC 6070 c=1",
       "cryptoPbkdf2",
       {Plain("password"), Hexed("salt"), Num(1), Num(20), Plain("sha1")},
       "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"RFC 6070 c=2",
       "cryptoPbkdf2",
       {Plain("password"), Hexed("salt"), Num(2), Num(20), Plain("sha1")},
       "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"RFC 6070 c=4096",
       "cryptoPbkdf2",
       {Plain("password"), Hexed("salt"), Num(4096), Num(20), Plain("sha1")},
       "4b007901b765489abead49d926f721d065a429c1"},
      {"RFC 6070 long",
       "cryptoPbkdf2",
       {Plain("passwordPASSWORDpassword"), Hexed("saltSALTsaltSALTsaltSALTsaltSALTsalt"), Num(4096),
        Num(25), Plain("sha1")},
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"PBKDF2-SHA256 c=4096",
       "cryptoPbkdf2",
       {Plain("password"), Hexed("salt"), Num(4096), Num(32), Plain("sha256")},
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"PBKDF2-SHA512 c=1",
       "cryptoPbkdf2",
       {Plain("password"), Hexed("salt"), Num(1), Num(64), Plain("sha512")},
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bf"
       "e943c08f050235d7d68b1da55e63f73b60a57fce"},
      // RFC 7748 5.2 and 6.1.
      {"RFC 7748 5.2",
       "cryptoX25519SharedSecret",
       {Hexed(Unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")),
        Hexed(Unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))},
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"RFC 7748 6.1 Alice",
       "cryptoX25519SharedSecret",
       {Hexed(Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")),
        Hexed(Unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"))},
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"RFC 7748 6.1 Bob",
       "cryptoX25519SharedSecret",
       {Hexed(Unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")),
        Hexed(Unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"))},
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      // RFC 8032 7.1, tests 1 to 3 (2 and 3 also from openssl pkeyutl).
      {"RFC 8032 1", "cryptoEd25519Sign", {Hexed(ed_seed1 + ed_pub1), Data("")}, ed_sig1},
      {"RFC 8032 2",
       "cryptoEd25519Sign",
       {Hexed(ed_seed2 + ed_pub2), Data(Unhex("72"))},
       ed_sig2,
       false},
      {"RFC 8032 3",
       "cryptoEd25519Sign",
       {Hexed(ed_seed3 + ed_pub3), Data(Unhex("af82"))},
       ed_sig3,
       false},
      {"RFC 8032 1 verify",
       "cryptoEd25519Verify",
       {Hexed(ed_pub1), Data(""), Hexed(Unhex(ed_sig1))},
       "true",
       true,
       true,
       true},
      {"RFC 8032 2 verify",
       "cryptoEd25519Verify",
       {Hexed(ed_pub2), Data(Unhex("72")), Hexed(Unhex(ed_sig2))},
       "true",
       false,
       true,
       true},
      // McGrew and Viega's GCM test case 3 and SP 800-38A F.2.1 (one block, then the padding).
      {"GCM 3",
       "cryptoDecrypt",
       {Plain("aes-128-gcm"), Hexed(gcm_key), Hexed(Unhex("cafebabefacedbaddecaf888")),
        B64(Unhex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466"
                  "931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985")),
        Hexed(Unhex("4d5c2af327cd64a62cf35abd2ba6fab4"))},
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b391aafd255",
       false},
      // BIP-39 (the reference vectors, passphrase "TREZOR").
      {"BIP-39 1",
       "cryptoBip39ToSeed",
       {Plain(mnemonic1), Plain("TREZOR")},
       "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c9"
       "2f2cf141630c7a3c4ab7c81b2f001698e7463b04",
       true,
       false},
      {"BIP-39 2",
       "cryptoBip39ToSeed",
       {Plain(mnemonic2), Plain("TREZOR")},
       "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937"
       "a1c1069be3a3a5bd381ee6260e8d9739fce1f607",
       true,
       false},
      {"BIP-39 1 valid", "cryptoBip39Validate", {Plain(mnemonic1)}, "true", true, false},
      {"BIP-39 2 valid", "cryptoBip39Validate", {Plain(mnemonic2)}, "true", true, false},
  };
  for (const Vector& v : vectors) {
    // A new call for each vector, so a line found in the trace belongs to the vector named in the
    // message.
    Crypto c;
    if (v.text_form) {
      // Empty when an argument cannot be passed as text; the vector is then skipped in this form
      // and not counted as a failure.
      if (auto text = c.TextForm(v.fn, v.args)) {
        EXPECT_EQ(*text, v.want) << v.source;
      }
    }
    if (v.byte_form) {
      EXPECT_EQ(c.ByteForm(v.fn, v.args, v.byte_form_answers_text), v.want)
          << v.source << " (bytes)";
    }
    EXPECT_EQ(c.trace()->Log(), "") << v.source << ": nothing is traced";
  }
}

// Gives the text form its salts and keys: "salt" becomes "73616c74".
std::string Hex(std::string_view bytes) {
  return pcrypto::HexEncode(pcrypto::AsBytes(bytes));
}

// The bytes of a Base64 text.
std::string Raw64(std::string_view b64) {
  // Used to move a ciphertext from an encryption's JSON, where it is Base64, into the byte form,
  // which takes the raw bytes.
  auto bytes = pcrypto::Base64Decode(b64);
  EXPECT_TRUE(bytes) << b64;
  return bytes ? std::string(pcrypto::AsText(*bytes)) : std::string();
}

// The "ciphertext" and "tag" members of an encryption result.
std::pair<std::string, std::string> Sealed(const std::string& json) {
  auto parsed = base::ParseJson(json);
  if (!parsed.ok() || !parsed->is_object()) return {"<bad json>", json};
  return {parsed->value("ciphertext", "<none>"), parsed->value("tag", "<none>")};
}

TEST(CryptoLimits, AtAndPastEachBound) {
  {
    Crypto c;
    // The limit is inclusive: 65536 bytes pass and come back as 131072 hex digits, while 65537 are
    // refused.
    EXPECT_EQ(c.Text("cryptoRandomBytes", {65536, c.Str("hex")}).size(), 131072u);
    EXPECT_EQ(c.Text("cryptoRandomBytes", {65537, c.Str("hex")}), "");
    // In the text form zero bytes and a refusal look alike, both being "". The byte form below
    // tells them apart.
    EXPECT_EQ(c.Text("cryptoRandomBytes", {0, c.Str("hex")}), "");
  }
  {
    Crypto c;
    EXPECT_EQ(c.Bytes("cryptoRandomBytesWithBytes", {65536}).size(), 131072u);
    EXPECT_EQ(c.Bytes("cryptoRandomBytesWithBytes", {65537}), "<0>");
    EXPECT_EQ(c.Bytes("cryptoRandomBytesWithBytes", {0}), "") << "empty, which is not a failure";
  }
  Crypto c;
  // The salt is hex, so "00" is a single zero byte. The answer has two digits for each byte of the
  // key.
  const auto pbkdf2 = [&](std::uint32_t iterations, std::uint32_t key_len) {
    return c.Text("cryptoPbkdf2", {c.Str("pw"), c.Str("00"), iterations, key_len, c.Str("sha512")});
  };
  const auto pbkdf2_bytes = [&](std::uint32_t iterations, std::uint32_t key_len) {
    return c.Bytes("cryptoPbkdf2WithBytes",
                   {c.Str("pw"), c.Array("s"), iterations, key_len, c.Str("sha1")});
  };
  EXPECT_EQ(pbkdf2(1, 1024).size(), 2048u);
  EXPECT_EQ(pbkdf2(1, 1025), "");
  EXPECT_EQ(pbkdf2(1'000'001, 1), "");
  // The highest iteration count allowed is really run. A key of one byte keeps the work to a
  // single SHA-512 block.
  EXPECT_EQ(pbkdf2(1'000'000, 1).size(), 2u);
  EXPECT_EQ(pbkdf2(0, 16), pbkdf2(1, 16)) << "no iterations count as one";
  EXPECT_EQ(pbkdf2(1, 0), "");
  EXPECT_EQ(pbkdf2_bytes(1, 1024).size(), 2048u);
  EXPECT_EQ(pbkdf2_bytes(1, 1025), "<0>");
  EXPECT_EQ(pbkdf2_bytes(1'000'001, 1), "<0>");
  // A key of zero bytes is an empty array, whereas the refusals above give no array at all.
  EXPECT_EQ(pbkdf2_bytes(1, 0), "");

  // The expand step takes a pseudorandom key, here 32 bytes written as 64 digits, in place of the
  // key material and salt. HKDF itself allows 255 hash blocks, 8160 bytes for SHA-256, so the
  // refusal at 1025 comes from the host's own limit.
  const auto hkdf = [&](std::string_view fn, std::uint32_t length) {
    if (fn == "cryptoHkdfExpand")
      return c.Text(fn, {c.Str("sha256"), c.Str(Repeat("ab", 32)), c.Str("info"), length});
    return c.Text(fn, {c.Str("sha512"), c.Str("0b0b"), c.Str(""), c.Str("info"), length});
  };
  const auto hkdf_bytes = [&](std::string_view fn, std::uint32_t length) {
    if (fn == "cryptoHkdfExpandWithBytes")
      return c.Bytes(fn, {c.Str("sha256"), c.Array(Repeat("k", 32)), c.Array("i"), length});
    return c.Bytes(fn, {c.Str("sha512"), c.Array("k"), c.Array(""), c.Array("i"), length});
  };
  for (const char* fn : {"cryptoHkdf", "cryptoHkdfExpand"}) {
    EXPECT_EQ(hkdf(fn, 1024).size(), 2048u) << fn;
    EXPECT_EQ(hkdf(fn, 1025), "") << fn;
    EXPECT_EQ(hkdf(fn, 0), "") << fn;
    const std::string bytes_fn = std::string(fn) + "WithBytes";
    EXPECT_EQ(hkdf_bytes(bytes_fn, 1024).size(), 2048u) << fn;
    EXPECT_EQ(hkdf_bytes(bytes_fn, 1025), "<0>") << fn;
    EXPECT_EQ(hkdf_bytes(bytes_fn, 0), "") << fn;
  }

  // One pass over 8 KiB in one lane is the smallest amount of work Argon2id allows, so these calls
  // stay quick and the limits alone decide the outcome.
  const auto argon2 = [&](std::string salt, std::uint32_t key_len) {
    return c.Text("cryptoArgon2id", {c.Str("pw"), c.Str(Hex(salt)), 1, 8, 1, key_len});
  };
  EXPECT_EQ(argon2("12345678", 1024).size(), 2048u);
  EXPECT_EQ(argon2("12345678", 1025), "");
  EXPECT_EQ(argon2("1234567", 32), "") << "a 7-byte salt";
  EXPECT_EQ(c.Bytes("cryptoArgon2idWithBytes", {c.Array("pw"), c.Array("12345678"), 1, 8, 1, 1025}),
            "<0>");
  // Seven bytes of salt are one below the minimum, and the byte form reports that with no array,
  // just as it does for a key that is too long.
  EXPECT_EQ(c.Bytes("cryptoArgon2idWithBytes", {c.Array("pw"), c.Array("1234567"), 1, 8, 1, 32}),
            "<0>");
}

TEST(CryptoArgon2, DefaultsAndCaps) {
  // The first four numbers are the request and `want` is what it must become; std::nullopt stands
  // for a refusal. With 20 lanes, 100 KiB are below 20 × 8 = 160 and rise to 160. With 300 lanes
  // the count drops to 255, whose minimum of 2040 KiB leaves 262144 KiB as they are.
  const struct {
    std::uint32_t t, m, p, len;
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::size_t>> want;
  } cases[] = {
      {0, 0, 0, 0, {{1, 47104, 1, 32}}},        {3, 1'000'000, 2, 1024, {{3, 262144, 2, 1024}}},
      {1, 262145, 1, 16, {{1, 262144, 1, 16}}}, {1, 262144, 300, 16, {{1, 262144, 255, 16}}},
      {1, 1, 1, 16, {{1, 8, 1, 16}}},  // raised to eight KiB per lane
      {1, 100, 20, 16, {{1, 160, 20, 16}}},     {1, 8, 1, 1025, std::nullopt},
  };
  for (const auto& c : cases) {
    auto params = Argon2Settings(c.t, c.m, c.p, c.len);
    // Fatal, because the comparison further down reads *c.want, which must not be empty when there
    // are parameters.
    ASSERT_EQ(params.has_value(), c.want.has_value()) << c.t << " " << c.m << " " << c.p;
    if (!params) continue;
    EXPECT_EQ(std::make_tuple(params->passes, params->memory_kib, params->lanes, params->length),
              *c.want)
        << c.t << " " << c.m << " " << c.p << " " << c.len;
    // The thread count depends on the machine, so it is checked as a range from one to the number
    // of lanes and left out of the exact comparison.
    EXPECT_GE(params->threads, 1u);
    EXPECT_LE(params->threads, params->lanes);
  }
}

TEST(CryptoArgon2, AgreesWithTheArgon2Command) {
  Crypto c;
  const auto argon2 = [&](std::uint32_t t, std::uint32_t m, std::uint32_t p, std::uint32_t len) {
    return c.Text("cryptoArgon2id", {c.Str("password"), c.Str(Hex("somesalt")), t, m, p, len});
  };
  // printf password | argon2 somesalt -id -t 1 -k 47104 -p 1 -l 32 -r
  EXPECT_EQ(argon2(0, 0, 0, 0), "9916b87071794eb0e775173676bc61e10eb696ffe4c2e6d825c5dfb98929e327");
  // 1 KiB is below the eight that one lane needs and is raised to them, so both calls must derive
  // the same key.
  EXPECT_EQ(argon2(1, 1, 1, 16), argon2(1, 8, 1, 16));
  EXPECT_EQ(argon2(1, 8, 1, 3), "") << "the standard's shortest key is 4 bytes";

  // The Debian argon2 command, with several lanes.
  const struct {
    std::uint32_t t, m, p, len;
  } cases[] = {{2, 1024, 4, 32}, {1, 4096, 3, 64}, {3, 256, 8, 16}};
  for (const auto& k : cases) {
    const std::string command = "printf password | argon2 somesalt -id -t " + std::to_string(k.t) +
                                " -k " + std::to_string(k.m) + " -p " + std::to_string(k.p) +
                                " -l " + std::to_string(k.len) + " -r";
    // The deleter closes the pipe whichever way the loop body is left, including the early return
    // of a failed ASSERT.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe) << command;
    char line[512] = {};
    // A missing argon2 command still opens a pipe, because popen starts a shell. It shows up here,
    // as no line to read.
    ASSERT_NE(fgets(line, sizeof line, pipe.get()), nullptr) << command;
    // Two digits for each key byte; the cut also drops the line end that fgets keeps.
    const std::string want = std::string(line).substr(0, 2 * k.len);
    EXPECT_EQ(argon2(k.t, k.m, k.p, k.len), want) << command;
    EXPECT_EQ(c.Bytes("cryptoArgon2idWithBytes",
                      {c.Array("password"), c.Array("somesalt"), k.t, k.m, k.p, k.len}),
              want)
        << command;
  }
}

TEST(CryptoArgon2, ADerivationThatCouldNotEndBeforeTheDeadlineIsRefusedAtOnce) {
  // The thirty seconds are what the derivation's cost is held against. They must be much longer
  // than the small derivation at the end takes, or that one would be refused too.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(30));
  Crypto c(ctx);
  // Taken once the call exists, so the last check compares nothing but what the derivations
  // themselves reserved.
  const std::uint64_t held_before = HostMemory().used();
  const auto argon2 = [&](std::uint32_t t, std::uint32_t m) {
    return c.Text("cryptoArgon2id", {c.Str("pw"), c.Str(Hex("12345678")), t, m, 1, 16});
  };
  // The largest pass count there is, over the least memory: the memory is small, and the passes
  // alone make it too long.
  EXPECT_EQ(argon2(4294967295u, 8), "");
  // Both numbers are within what Argon2Settings accepts, and only their product is too much:
  // 100000 passes over 256 MiB.
  EXPECT_EQ(argon2(100000, 262144), "");
  EXPECT_FALSE(ctx->Done()) << "refused long before the deadline, not ended by it";
  EXPECT_EQ(argon2(2, 64).size(), 32u) << "what fits still derives";
  // Neither a refused derivation nor a finished one may keep any of the host memory counted for
  // it.
  EXPECT_EQ(HostMemory().used(), held_before);
}

TEST(CryptoArgon2, ACancelledCallReturnsWithoutWaitingForItsDerivation) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Crypto c(ctx);
  // About 64 MiB × 40 passes: seconds of work, which no deadline bounds here.
  std::atomic<std::chrono::steady_clock::rep> cancelled{0};
  // The call below blocks this thread, so the cancellation has to come from a timer, 200 ms from
  // now. The derivation must still be running by then.
  base::SystemTimers().Schedule(
      base::SystemTimers().Now() + std::chrono::milliseconds(200), [cancel = cancel, &cancelled] {
        // Noted before cancel() runs, so the measured time includes the whole cancellation. The
        // variable is atomic because the timer's callback writes it and the test reads it.
        cancelled = std::chrono::steady_clock::now().time_since_epoch().count();
        cancel();
      });
  const std::string key =
      c.Text("cryptoArgon2id", {c.Str("pw"), c.Str(Hex("12345678")), 40, 65536, 1, 16});
  const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
  // Were the derivation to finish before the timer fired, the context would not be done and the
  // test would stop here, not go on to compare with a time of zero.
  ASSERT_TRUE(ctx->Done());
  EXPECT_EQ(key, "");
  // Far less than the work that was left, so a call that waited for its derivation to end would
  // not pass.
  EXPECT_LT(std::chrono::steady_clock::duration(returned - cancelled.load()),
            std::chrono::seconds(1));
}

TEST(CryptoEdges, SelectorsNamesAndKeysAsText) {
  Crypto c;
  const std::string abc_hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string b64 = c.T("cryptoHash", {"sha256", "abc", "base64"});
  // 32 bytes are ten groups of three and two bytes over, which makes 44 characters with one "=" at
  // the end.
  EXPECT_EQ(b64.size(), 44u);
  EXPECT_TRUE(b64.ends_with("="));
  // The selector has to match "base64" exactly. Another spelling is no error and gives hex.
  for (const char* selector : {"hex", "", "Base64", "BASE64", "b64"})
    EXPECT_EQ(c.T("cryptoHash", {"sha256", "abc", selector}), abc_hex) << selector;
  // Algorithm names get no such leniency: capitals, a dash, a leading space or an unsupported hash
  // make the call fail.
  for (const char* name : {"SHA256", "sha-256", " sha256", "sha224", "blake2b"}) {
    EXPECT_EQ(c.T("cryptoHash", {name, "abc", "hex"}), "") << name;
    EXPECT_EQ(c.T("cryptoHmac", {name, "k", "abc", "hex"}), "") << name;
    EXPECT_EQ(c.Bytes("cryptoHashWithBytes", {c.Str(name), c.Array("abc")}), "<0>") << name;
  }
  // The text form's key is the text's own bytes, never a hex decoding of it.
  EXPECT_EQ(c.T("cryptoHmac", {"sha256", "abcd", "data", "hex"}),
            c.Bytes("cryptoHmacWithBytes", {c.Str("sha256"), c.Array("abcd"), c.Array("data")}));
  // An empty key and an empty message are valid input to HMAC and have a digest of their own.
  EXPECT_EQ(c.T("cryptoHmac", {"sha256", "", "", "hex"}),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

  // The digits are random, so a wrong variant could pass by luck in one UUID; twenty of them make
  // that unlikely.
  for (int i = 0; i < 20; ++i) {
    const std::string uuid = c.Text("cryptoRandomUUID", {});
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    // Index 14 is the first digit of the third group, which holds the version.
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Index 19 begins the fourth group. Its top two bits are 10, so the digit is 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    for (int dash : {8, 13, 18, 23})
      EXPECT_EQ(uuid[dash], '-') << uuid;
  }
  EXPECT_NE(c.Text("cryptoRandomBytes", {16, c.Str("")}),
            c.Text("cryptoRandomBytes", {16, c.Str("")}));
  EXPECT_EQ(c.Text("cryptoRandomBytes", {16, c.Str("base64")}).size(), 24u);

  EXPECT_EQ(c.T("cryptoBase64Decode", {"aGk"}), "") << "padding is required";
  EXPECT_EQ(c.T("cryptoBase64Decode", {R"(aGVs\r\nbG8=)"}), "")
      << "only real line breaks are skipped";
  EXPECT_EQ(c.T("cryptoBase64Decode", {"aGVs\r\nbG8="}), "hello");
  EXPECT_EQ(c.T("cryptoBase64Encode", {"hello"}), "aGVsbG8=");
  // Capital digits are accepted although the host writes lower case. The three bytes 48 c3 a9 are
  // "H" and the UTF-8 form of "é".
  EXPECT_EQ(c.T("cryptoHexDecode", {"48C3A9"}), "Hé");
  // Three digits do not make whole bytes, so nothing is decoded, not even the first byte.
  EXPECT_EQ(c.T("cryptoHexDecode", {"48c"}), "");
  EXPECT_EQ(c.T("cryptoHexEncode", {"Hé"}), "48c3a9");
  // The byte ff can start no UTF-8 character and becomes U+FFFD in a text, while 41 stays "A". A
  // gene that needs the exact bytes has to use the byte form, checked next.
  EXPECT_EQ(c.T("cryptoHexDecode", {"ff41"}), "�A") << "bytes that are not UTF-8";
  EXPECT_EQ(c.Bytes("cryptoHexDecodeWithBytes", {c.Str("ff41")}), "ff41");
  EXPECT_EQ(c.Bytes("cryptoBase64DecodeWithBytes", {c.Str("/0E=")}), "ff41");
  EXPECT_EQ(c.Bytes("cryptoBase64DecodeWithBytes", {c.Str("")}), "") << "empty, not none";
  EXPECT_EQ(c.Bytes("cryptoHexDecodeWithBytes", {c.Str("f")}), "<0>");
  EXPECT_EQ(c.Text("cryptoBase64EncodeWithBytes", {c.Array("\xff")}), "/w==");
  EXPECT_EQ(c.Text("cryptoHexEncodeWithBytes", {c.Array(Unhex("00ff"))}), "00ff");
}

TEST(CryptoEdges, UnreadableArgumentsGiveTheFailureResult) {
  Crypto c;
  // An address outside memory, and a text whose size is odd.
  const std::uint32_t outside = 0xFFFFFF00;
  // Strings in the gene's memory are UTF-16, two bytes a unit, so three bytes cannot be one.
  const std::uint32_t odd = c.fake().Object(FakeInstance::kStringId, {'a', 0, 'b'});
  for (std::uint32_t bad : {outside, odd}) {
    EXPECT_EQ(c.Text("cryptoHash", {c.Str("sha256"), bad, c.Str("hex")}), "");
    EXPECT_EQ(c.Text("cryptoDecrypt", {c.Str("aes-128-cbc"), c.Str(Repeat("00", 16)),
                                       c.Str(Repeat("00", 16)), c.Str(""), bad}),
              "")
        << "the tag is read even for CBC";
    // The two forms fail differently: with an unreadable key the text form answers "" and the byte
    // form "false". Code that compares the answer must know which one it called.
    EXPECT_EQ(c.Text("cryptoEd25519Verify", {bad, c.Str("m"), c.Str("00")}), "");
    EXPECT_EQ(c.Text("cryptoEd25519VerifyWithBytes", {bad, c.Array("m"), c.Array("s")}), "false");
    EXPECT_EQ(c.Text("cryptoBip39Validate", {bad}), "false");
  }
  EXPECT_EQ(c.Bytes("cryptoHashWithBytes", {c.Str("sha256"), outside}), "<0>");
  EXPECT_EQ(c.Bytes("cryptoHmacWithBytes", {c.Str("sha256"), c.Array("k"), outside}), "<0>");
  // Failures leave the trace as empty as successes do.
  EXPECT_EQ(c.trace()->Log(), "");
}

TEST(CryptoAes, FailuresNeverLookLikePlaintexts) {
  Crypto c;
  // In bytes: a key of 16 for AES-128, an IV of 16 for CBC and a nonce of 12 for GCM.
  const std::string key = Repeat("01", 16), iv = Repeat("02", 16), nonce = Repeat("03", 12);
  const auto encrypt = [&](const std::string& algorithm, const std::string& k, const std::string& v,
                           const std::string& data) {
    return c.T("cryptoEncrypt", {algorithm, k, v, data});
  };
  const auto decrypt = [&](const std::string& algorithm, const std::string& k, const std::string& v,
                           const std::string& ciphertext, const std::string& tag) {
    return c.T("cryptoDecrypt", {algorithm, k, v, ciphertext, tag});
  };

  // CBC: PKCS#7 padding always adds a block's worth or less.
  auto [sixteen, no_tag] = Sealed(encrypt("aes-128-cbc", key, iv, "sixteen bytes!!!"));
  // The text fills one block exactly, and PKCS#7 then adds a whole block of padding: 16 + 16 = 32.
  // The empty text below becomes one block of nothing but padding.
  EXPECT_EQ(pcrypto::Base64Decode(sixteen)->size(), 32u);
  EXPECT_EQ(no_tag, "<none>");
  EXPECT_EQ(pcrypto::Base64Decode(Sealed(encrypt("aes-128-cbc", key, iv, "")).first)->size(), 16u);
  // CBC has no tag, so what is passed for one is not even decoded as hex.
  EXPECT_EQ(decrypt("aes-128-cbc", key, iv, sixteen, "not hex, unused"), "sixteen bytes!!!");
  EXPECT_EQ(decrypt("aes-128-cbc", Repeat("09", 16), iv, sixteen, ""), "")
      << "a wrong key leaves bad padding, which is a failure";
  // The last block decrypts to padding alone, and changing any bit of its ciphertext scrambles it.
  // Key, IV and text are fixed, so the outcome is the same on each run.
  auto tampered = *pcrypto::Base64Decode(sixteen);
  tampered.back() ^= 1;
  EXPECT_EQ(decrypt("aes-128-cbc", key, iv, pcrypto::Base64Encode(tampered), ""), "");
  // Fifteen bytes are not a whole number of blocks.
  EXPECT_EQ(decrypt("aes-128-cbc", key, iv,
                    pcrypto::Base64Encode(pcrypto::AsBytes(Unhex(Repeat("00", 15)))), ""),
            "");
  EXPECT_EQ(c.Bytes("cryptoDecryptWithBytes", {c.Str("aes-128-cbc"), c.Array(Unhex(key)),
                                               c.Array(Unhex(iv)), c.Array(""), c.Array("")}),
            "<0>")
      << "no ciphertext is no valid padding";

  // GCM: the tag is checked before anything is handed back.
  auto [sealed, tag] = Sealed(encrypt("aes-256-gcm", Repeat("04", 32), nonce, "secret"));
  ASSERT_EQ(tag.size(), 32u);
  EXPECT_EQ(decrypt("aes-256-gcm", Repeat("04", 32), nonce, sealed, tag), "secret");
  std::string bad_tag = tag;
  // The digit is swapped for another hex digit, so the tag still decodes and it is the comparison
  // of tags that fails.
  bad_tag[5] = bad_tag[5] == '0' ? '1' : '0';
  EXPECT_EQ(decrypt("aes-256-gcm", Repeat("04", 32), nonce, sealed, bad_tag), "");
  EXPECT_EQ(c.Bytes("cryptoDecryptWithBytes",
                    {c.Str("aes-256-gcm"), c.Array(Unhex(Repeat("04", 32))), c.Array(Unhex(nonce)),
                     c.Array(Raw64(sealed)), c.Array(Unhex(bad_tag))}),
            "<0>");
  // With an empty tag argument the last 16 bytes of the ciphertext are taken as the tag. The empty
  // ciphertext two checks on has no such 16 bytes and is refused.
  const std::string joined = pcrypto::Base64Encode(pcrypto::AsBytes(Raw64(sealed) + Unhex(tag)));
  EXPECT_EQ(decrypt("aes-256-gcm", Repeat("04", 32), nonce, joined, ""), "secret")
      << "a ciphertext that carries its tag opens with an empty one";
  EXPECT_EQ(decrypt("aes-256-gcm", Repeat("04", 32), nonce, "", ""), "");

  EXPECT_EQ(encrypt("aes-256-gcm", key, nonce, "x"), "") << "a 16-byte key for AES-256";
  // 24 bytes are the right key size for AES-192, so it is the algorithm name that is refused.
  EXPECT_EQ(encrypt("aes-192-cbc", Repeat("01", 24), iv, "x"), "");
  EXPECT_EQ(encrypt("AES-128-CBC", key, iv, "x"), "");
  EXPECT_EQ(encrypt("aes-128-gcm", key, iv, "x"), "") << "a 16-byte nonce";
  EXPECT_EQ(encrypt("aes-128-cbc", key, nonce, "x"), "") << "a 12-byte IV";
  // The key keeps its length of 32 digits; the "g" alone makes it invalid.
  EXPECT_EQ(encrypt("aes-128-cbc", "0g" + key.substr(2), iv, "x"), "");

  // Both forms seal alike, and the byte form hands back bytes that are not text.
  const std::string binary = Unhex("ff00fe");
  const std::string from_bytes =
      c.Text("cryptoEncryptWithBytes",
             {c.Str("aes-128-cbc"), c.Array(Unhex(key)), c.Array(Unhex(iv)), c.Array(binary)});
  EXPECT_EQ(c.Bytes("cryptoDecryptWithBytes",
                    {c.Str("aes-128-cbc"), c.Array(Unhex(key)), c.Array(Unhex(iv)),
                     c.Array(Raw64(Sealed(from_bytes).first)), c.Array("")}),
            "ff00fe");
  // ff and fe each become U+FFFD, three bytes in UTF-8, with the zero byte between them: 3 + 1 + 3
  // = 7. The length is given because the string would otherwise end at the zero.
  EXPECT_EQ(decrypt("aes-128-cbc", key, iv, Sealed(from_bytes).first, ""),
            std::string("\uFFFD\0\uFFFD", 7));
  // With the same key and IV CBC is deterministic, so the two JSON answers must be equal as
  // strings.
  EXPECT_EQ(encrypt("aes-128-cbc", key, iv, "abc"),
            c.Text("cryptoEncryptWithBytes", {c.Str("aes-128-cbc"), c.Array(Unhex(key)),
                                              c.Array(Unhex(iv)), c.Array("abc")}));
}

TEST(CryptoAdvanced, XChaChaRoundTripsAndRefusesWrongSizes) {
  Crypto c;
  // XChaCha20 takes a 32-byte key and a nonce of 24 bytes, twice the 12 that GCM uses.
  const std::string key = Repeat("80", 32), nonce = Repeat("40", 24);
  auto [ciphertext, tag] = Sealed(c.T("cryptoXChaChaEncrypt", {key, nonce, "héllo"}));
  ASSERT_EQ(tag.size(), 32u);
  EXPECT_EQ(c.T("cryptoXChaChaDecrypt", {key, nonce, ciphertext, tag}), "héllo");
  EXPECT_EQ(
      c.Bytes("cryptoXChaChaDecryptWithBytes", {c.Array(Unhex(key)), c.Array(Unhex(nonce)),
                                                c.Array(Raw64(ciphertext)), c.Array(Unhex(tag))}),
      Hex("héllo"));
  // Encryption is fixed by key, nonce and text. The host adds no randomness of its own, so a gene
  // has to supply a new nonce for each message under one key.
  EXPECT_EQ(c.Text("cryptoXChaChaEncryptWithBytes",
                   {c.Array(Unhex(key)), c.Array(Unhex(nonce)), c.Array("héllo")}),
            c.T("cryptoXChaChaEncrypt", {key, nonce, "héllo"}));
  std::string bad_tag = tag;
  // The replacement is again a hex digit, so the tag check is what refuses it and not the
  // decoding.
  bad_tag[0] = bad_tag[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(c.T("cryptoXChaChaDecrypt", {key, nonce, ciphertext, bad_tag}), "");
  EXPECT_EQ(c.T("cryptoXChaChaDecrypt", {key, nonce, ciphertext, tag.substr(2)}), "")
      << "a 15-byte tag";
  EXPECT_EQ(c.T("cryptoXChaChaEncrypt", {key, Repeat("40", 12), "x"}), "") << "a 12-byte nonce";
  EXPECT_EQ(c.T("cryptoXChaChaEncrypt", {Repeat("80", 16), nonce, "x"}), "") << "a 16-byte key";
  EXPECT_EQ(c.Bytes("cryptoXChaChaDecryptWithBytes",
                    {c.Array(Unhex(key)), c.Array(Unhex(nonce)), c.Array(Raw64(ciphertext)),
                     c.Array(Unhex(tag).substr(1))}),
            "<0>");

  // The draft's key, nonce and text: the ciphertext is its, the tag differs since no
  // associated data is given (the full vector runs in the platform's tests).
  const std::string draft_text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  auto draft = Sealed(c.T("cryptoXChaChaEncrypt",
                          {"808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f",
                           "404142434445464748494a4b4c4d4e4f5051525354555657", draft_text}));
  // A stream cipher's output is as long as its input, so the 114 characters of the text give 228
  // digits.
  EXPECT_EQ(Hex(Raw64(draft.first)),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
            "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
            "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52e");
}

TEST(CryptoAdvanced, HkdfStepsNamesAndSalts) {
  Crypto c;
  const std::string ikm = Repeat("0b", 22);
  const auto hkdf = [&](const std::string& name, const std::string& salt, std::uint32_t n) {
    return c.Text("cryptoHkdf", {c.Str(name), c.Str(ikm), c.Str(salt), c.Str("ctx"), n});
  };
  // HKDF puts a block of zeros as long as the digest in place of an empty salt: 32 bytes for
  // SHA-256, 64 for SHA-512.
  EXPECT_EQ(hkdf("sha256", "", 42), hkdf("sha256", Repeat("00", 32), 42));
  EXPECT_EQ(hkdf("sha512", "", 42), hkdf("sha512", Repeat("00", 64), 42));
  // HKDF takes fewer hashes than cryptoHash and cryptoHmac, which do accept sha384.
  EXPECT_EQ(hkdf("sha384", "", 42), "");
  EXPECT_EQ(hkdf("SHA256", "", 42), "");
  const std::string prk = c.T("cryptoHkdfExtract", {"sha512", ikm, "0102"});
  EXPECT_EQ(prk.size(), 128u);
  // 100 bytes need two SHA-512 blocks, so this also covers the chaining from one block to the
  // next.
  EXPECT_EQ(c.Text("cryptoHkdfExpand", {c.Str("sha512"), c.Str(prk), c.Str("ctx"), 100}),
            hkdf("sha512", "0102", 100));
  EXPECT_EQ(c.Text("cryptoHkdfExpand", {c.Str("sha256"), c.Str("ab"), c.Str(""), 16}).size(), 32u)
      << "a pseudorandom key of any length";
  EXPECT_EQ(c.T("cryptoHkdfExtract", {"sha256", "0g", ""}), "");
  EXPECT_EQ(c.Bytes("cryptoHkdfExtractWithBytes", {c.Str("sha384"), c.Array("k"), c.Array("")}),
            "<0>");
}

TEST(CryptoAdvanced, X25519KeyPairsAgreeAndSmallOrderKeysFail) {
  Crypto c;
  const auto pair = [&] {
    auto parsed = base::ParseJson(c.Text("cryptoX25519GenerateKeypair", {}));
    // Exactly two members are expected. The check does not stop the test, and a missing key gives
    // an empty string that the size checks below then catch.
    EXPECT_TRUE(parsed.ok() && parsed->size() == 2u);
    return std::make_pair(parsed->value("privateKey", ""), parsed->value("publicKey", ""));
  };
  auto [a_private, a_public] = pair();
  auto [b_private, b_public] = pair();
  ASSERT_EQ(a_private.size(), 64u);
  ASSERT_EQ(a_public.size(), 64u);
  const std::string ab = c.T("cryptoX25519SharedSecret", {a_private, b_public});
  EXPECT_EQ(ab.size(), 64u);
  EXPECT_EQ(ab, c.T("cryptoX25519SharedSecret", {b_private, a_public}));
  EXPECT_EQ(c.Bytes("cryptoX25519SharedSecretWithBytes",
                    {c.Array(Unhex(b_private)), c.Array(Unhex(a_public))}),
            ab);
  EXPECT_EQ(c.T("cryptoX25519SharedSecret", {a_private, Repeat("00", 32)}), "");
  // The point of order 8 from RFC 7748's list of small-order points.
  EXPECT_EQ(c.T("cryptoX25519SharedSecret",
                {a_private, "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}),
            "");
  // The byte form reports the same refusal with no array, so a gene never gets a secret made from
  // a small-order point.
  EXPECT_EQ(c.Bytes("cryptoX25519SharedSecretWithBytes",
                    {c.Array(Unhex(a_private)), c.Array(Unhex(Repeat("00", 32)))}),
            "<0>");
  // Without its first two digits the public key is 31 bytes.
  EXPECT_EQ(c.T("cryptoX25519SharedSecret", {a_private, b_public.substr(2)}), "");
}

TEST(CryptoAdvanced, Ed25519SignsWithTheSeedAlone) {
  Crypto c;
  auto parsed = base::ParseJson(c.Text("cryptoEd25519GenerateKeypair", {}));
  ASSERT_TRUE(parsed.ok());
  const std::string private_key = parsed->value("privateKey", ""),
                    public_key = parsed->value("publicKey", "");
  ASSERT_EQ(private_key.size(), 128u);
  ASSERT_EQ(public_key.size(), 64u);
  // The private key carries the public key as its second half: digits 0 to 63 are the seed and 64
  // to 127 the public key.
  EXPECT_EQ(private_key.substr(64), public_key);

  const std::string signature = c.T("cryptoEd25519Sign", {private_key, "message"});
  ASSERT_EQ(signature.size(), 128u);
  EXPECT_EQ(c.T("cryptoEd25519Verify", {public_key, "message", signature}), "true");
  EXPECT_EQ(c.T("cryptoEd25519Verify", {public_key, "messagf", signature}), "false");
  // A signature of the wrong size, or one that is not hex, counts as not valid and gives "false",
  // not the empty failure answer that an unreadable argument gives.
  EXPECT_EQ(c.T("cryptoEd25519Verify", {public_key, "message", signature.substr(2)}), "false");
  EXPECT_EQ(c.T("cryptoEd25519Verify", {public_key, "message", "zz"}), "false");
  EXPECT_EQ(c.Text("cryptoEd25519VerifyWithBytes", {c.Array(Unhex(public_key)), c.Array("message"),
                                                    c.Array(Unhex(signature).substr(1))}),
            "false");

  // A private key whose second half is not the seed's public key signs as the
  // seed's own would: the supplied half is never trusted.
  const std::string forged = private_key.substr(0, 64) + Repeat("11", 32);
  EXPECT_EQ(c.T("cryptoEd25519Sign", {forged, "message"}), signature);
  EXPECT_EQ(c.Bytes("cryptoEd25519SignWithBytes", {c.Array(Unhex(forged)), c.Array("message")}),
            signature);
  EXPECT_EQ(c.T("cryptoEd25519Sign", {private_key.substr(0, 64), "message"}), "")
      << "the private key is 64 bytes";
}

TEST(CryptoAdvanced, Bip39GeneratesValidatesAndSeeds) {
  Crypto c;
  // Counts the spaces and adds one. An empty answer, which is a refusal, has to count as no words
  // and not as one.
  const auto words = [](const std::string& mnemonic) {
    return std::count(mnemonic.begin(), mnemonic.end(), ' ') + (mnemonic.empty() ? 0 : 1);
  };
  for (std::uint32_t strength : {128u, 160u, 192u, 224u, 256u}) {
    const std::string mnemonic = c.Text("cryptoBip39Generate", {strength});
    // Each 32 bits of strength make three words: 128 give 12 and 256 give 24.
    EXPECT_EQ(words(mnemonic), strength / 32 * 3) << mnemonic;
    EXPECT_EQ(c.T("cryptoBip39Validate", {mnemonic}), "true") << mnemonic;
  }
  // 0, 96 and 288 lie outside the range from 128 to 256, and 100 and 127 are not multiples of 32.
  for (std::uint32_t strength : {0u, 100u, 127u, 288u, 96u})
    EXPECT_EQ(c.Text("cryptoBip39Generate", {strength}), "") << strength;

  const std::string valid =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";
  // Validation ignores case, repeated white space and blanks at the ends. The seed gets no such
  // treatment, since it is derived from the text as given.
  EXPECT_EQ(c.T("cryptoBip39Validate",
                {"  LEGAL Winner\tthank \n year wave sausage worth useful legal winner thank "
                 "YELLOW "}),
            "true")
      << "capitals and any white space";
  EXPECT_EQ(c.T("cryptoBip39Validate", {valid + " zoo"}), "false") << "13 words";
  // The right number of words, but the last one is not in the word list.
  EXPECT_EQ(c.T("cryptoBip39Validate", {"legal winner thank year wave sausage worth useful legal "
                                        "winner thank yellowish"}),
            "false");
  EXPECT_EQ(c.T("cryptoBip39Validate", {"legal winner thank year wave sausage worth useful legal "
                                        "winner thank year"}),
            "false")
      << "a list word whose bits break the checksum";
  EXPECT_EQ(c.T("cryptoBip39Validate", {""}), "false");

  // The seed is PBKDF2-HMAC-SHA512 over the text as given, salted "mnemonic" and the passphrase.
  EXPECT_EQ(
      c.T("cryptoBip39ToSeed", {valid, ""}),
      c.Text("cryptoPbkdf2", {c.Str(valid), c.Str(Hex("mnemonic")), 2048, 64, c.Str("sha512")}));
  // Deriving a seed does not validate the mnemonic: any text gives one. A gene that wants a
  // mistyped word noticed must call cryptoBip39Validate first.
  EXPECT_EQ(c.T("cryptoBip39ToSeed", {"not a mnemonic", "pass"}),
            c.Text("cryptoPbkdf2", {c.Str("not a mnemonic"), c.Str(Hex("mnemonicpass")), 2048, 64,
                                    c.Str("sha512")}));
}

}  // namespace
}  // namespace genemanager::host
