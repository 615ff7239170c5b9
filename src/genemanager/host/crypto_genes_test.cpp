// The cryptography functions from the "crypto" test gene built by asc: its
// "cryptoCall" tool runs one SDK function (byte arguments and results as hex),
// and the template's crypto example tools run as a gene author wrote them.
// Suites named Gene* run on the engine, with the integration tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/execute.h"
#include "genemanager/testing/test_gene.h"
#include "platform/crypto/crypto.h"

namespace genemanager {
namespace {

namespace pcrypto = platform::crypto;

// The crypto gene's tools, in its order.
enum CryptoTool : std::uint32_t {
  // The values count from 0 and reach the engine as the tool number, so kHmacTest is tool 2. They
  // have to follow the gene's own order: a tool inserted there moves the later ones, and this list
  // must move with it.
  kCall,
  kHashTest,
  kHmacTest,
  kRandomTest,
  kEncryptTest,
  kEncodingTest
};

// gtest builds a fresh fixture for each test, so trace lines and context changes never carry over
// from one test to the next.
class GeneHostCrypto : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with gene_ unset.
    auto bytes = testing::ReadBuiltGene("crypto");
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto gene = testing::MakeTestGene(*bytes, {.name = "crypto-host", .data_space = "crypto"});
    ASSERT_TRUE(gene.ok()) << gene.error().message();
    gene_ = *gene;
    // Calls that run under ctx_ can be looked up in trace_ afterwards. The gene's own wasm_context
    // stays as it was, which lets a test make a call that this trace does not record.
    ctx_ = WithTextValue(gene_->wasm_context, kDebuggerKey, trace_);
  }

  // The tool's data, or "failed: ..." / "error: ...".
  std::string Run(std::uint32_t tool, const schemas::CallParams& params) {
    // The prefixes keep an engine error and a failed tool apart from an answer. Without them
    // either could pass for the empty string by which the tests recognise a refusal.
    auto answer = NewToolExecuteFunc(gene_)(ctx_, tool, params);
    if (!answer.ok()) return "error: " + answer.error().message();
    if (!answer->success) return "failed: " + answer->result + " " + answer->data;
    return answer->data;
  }
  // One SDK function with arguments a, b, c, ...
  std::string Fn(const std::string& fn, const std::vector<std::string>& args = {}) {
    schemas::CallParams params{{"fn", fn}};
    // The parameter name is one letter counted up from 'a', so the argument at index 2 is sent as
    // "c".
    for (std::size_t i = 0; i < args.size(); ++i)
      params[std::string(1, static_cast<char>('a' + i))] = args[i];
    return Run(kCall, params);
  }
  // The "ok ciphertext=<c> tag=<t>" of an encryption, as {c, t}.
  static std::pair<std::string, std::string> Sealed(const std::string& answer) {
    // Words are split at white space. For CBC the third word is just "tag=", and cutting off its
    // four characters leaves the empty tag that the test expects.
    std::istringstream in(answer);
    std::string ok, c, t;
    in >> ok >> c >> t;
    EXPECT_EQ(ok, "ok") << answer;
    return {c.substr(std::string("ciphertext=").size()), t.substr(std::string("tag=").size())};
  }
  static std::pair<std::string, std::string> KeyPair(const std::string& answer) {
    std::istringstream in(answer);
    std::string ok, priv, pub;
    in >> ok >> priv >> pub;
    EXPECT_EQ(ok, "ok") << answer;
    return {priv.substr(std::string("private=").size()), pub.substr(std::string("public=").size())};
  }

  schemas::WASMGenePtr gene_;
  // Made together with the fixture, since SetUp already puts it into the context.
  std::shared_ptr<DebugObject> trace_ = std::make_shared<DebugObject>();
  base::ContextPtr ctx_;
};

// Gives the SDK's byte functions their arguments, which the tool takes as hex: "abc" becomes
// "616263".
std::string Hex(std::string_view text) {
  return pcrypto::HexEncode(pcrypto::AsBytes(text));
}

TEST_F(GeneHostCrypto, EveryFamilyRoundTripsThroughTheSdk) {
  const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(Fn("hash", {"sha256", "abc"}), abc_sha256);
  EXPECT_EQ(Fn("hashWithBytes", {"sha256", Hex("abc")}), abc_sha256);
  EXPECT_EQ(Fn("hmac", {"sha256", "key", "data"}),
            Fn("hmacWithBytes", {"sha256", Hex("key"), Hex("data")}));
  // A UUID's text is 32 hex digits and 4 dashes.
  EXPECT_EQ(Fn("randomUUID").size(), 36u);
  EXPECT_EQ(Fn("randomBytesRaw", {"16"}).size(), 32u);
  // One byte above kMaxRandomBytes. The refusal arrives as an empty answer, not as a failed tool.
  EXPECT_EQ(Fn("randomBytes", {"65537"}), "");

  // 64 hex digits are the 32-byte key of AES-256, and 24 digits are the 12-byte nonce of GCM.
  const std::string key = std::string(64, '7'), nonce = std::string(24, '3');
  auto [gcm, tag] = Sealed(Fn("encrypt", {"aes-256-gcm", key, nonce, "secret päyload"}));
  EXPECT_EQ(tag.size(), 32u);
  EXPECT_EQ(Fn("decrypt", {"aes-256-gcm", key, nonce, gcm, tag}), "secret päyload");
  // A tag that does not match must give an empty answer and none of the plaintext.
  EXPECT_EQ(Fn("decrypt", {"aes-256-gcm", key, nonce, gcm, std::string(32, '0')}), "");
  auto [cbc, no_tag] = Sealed(Fn(
      "encryptWithBytes", {"aes-128-cbc", std::string(32, 'a'), std::string(32, 'b'), "00ff10"}));
  EXPECT_EQ(no_tag, "");
  // The encryption answers in Base64 but the byte form of the decryption takes hex, so the
  // ciphertext is decoded and encoded again in between.
  auto raw = pcrypto::Base64Decode(cbc);
  ASSERT_TRUE(raw);
  EXPECT_EQ(Fn("decryptWithBytes", {"aes-128-cbc", std::string(32, 'a'), std::string(32, 'b'),
                                    pcrypto::HexEncode(*raw), ""}),
            "00ff10");

  const std::string xkey = std::string(64, 'e'), xnonce = std::string(48, '5');
  auto [xc, xt] = Sealed(Fn("xchachaEncrypt", {xkey, xnonce, "to the gene and back"}));
  EXPECT_EQ(Fn("xchachaDecrypt", {xkey, xnonce, xc, xt}), "to the gene and back");
  auto [xcb, xtb] = Sealed(Fn("xchachaEncryptWithBytes", {xkey, xnonce, Hex("bytes")}));
  auto xraw = pcrypto::Base64Decode(xcb);
  ASSERT_TRUE(xraw);
  EXPECT_EQ(Fn("xchachaDecryptWithBytes", {xkey, xnonce, pcrypto::HexEncode(*xraw), xtb}),
            Hex("bytes"));

  // Extract followed by expand has to equal the single hkdf call with the same inputs; this checks
  // the two steps without a stored vector.
  const std::string prk = Fn("hkdfExtract", {"sha256", "0b0b0b", "0102"});
  EXPECT_EQ(Fn("hkdfExpand", {"sha256", prk, "info", "42"}),
            Fn("hkdf", {"sha256", "0b0b0b", "0102", "info", "42"}));
  EXPECT_EQ(Fn("hkdfWithBytes", {"sha256", "0b0b0b", "0102", Hex("info"), "42"}),
            Fn("hkdf", {"sha256", "0b0b0b", "0102", "info", "42"}));
  EXPECT_EQ(Fn("pbkdf2", {"pw", "0011", "10", "20", "sha256"}),
            Fn("pbkdf2WithBytes", {"pw", "0011", "10", "20", "sha256"}));
  // The numbers are 1 pass, 64 KiB, 2 lanes and a 16-byte key. "saltsalt" has eight bytes, the
  // shortest salt accepted.
  EXPECT_EQ(Fn("argon2id", {"pw", Hex("saltsalt"), "1", "64", "2", "16"}),
            Fn("argon2idWithBytes", {Hex("pw"), Hex("saltsalt"), "1", "64", "2", "16"}));

  auto [a_private, a_public] = KeyPair(Fn("x25519GenerateKeypair"));
  auto [b_private, b_public] = KeyPair(Fn("x25519GenerateKeypair"));
  // Each side combines its own private key with the other's public key, and both must reach the
  // same 32 bytes.
  const std::string shared = Fn("x25519SharedSecret", {a_private, b_public});
  EXPECT_EQ(shared.size(), 64u);
  EXPECT_EQ(Fn("x25519SharedSecretWithBytes", {b_private, a_public}), shared);

  auto [ed_private, ed_public] = KeyPair(Fn("ed25519GenerateKeypair"));
  const std::string signature = Fn("ed25519Sign", {ed_private, "signed text"});
  EXPECT_EQ(Fn("ed25519Verify", {ed_public, "signed text", signature}), "true");
  EXPECT_EQ(Fn("ed25519Verify", {ed_public, "signed texT", signature}), "false");
  // Ed25519 signatures are deterministic, so both forms must give the very same signature.
  EXPECT_EQ(Fn("ed25519SignWithBytes", {ed_private, Hex("signed text")}), signature);
  EXPECT_EQ(Fn("ed25519VerifyWithBytes", {ed_public, Hex("signed text"), signature}), "true");

  const std::string mnemonic = Fn("bip39Generate", {"256"});
  // 256 bits of entropy make 24 words, hence 23 spaces.
  EXPECT_EQ(std::count(mnemonic.begin(), mnemonic.end(), ' '), 23) << mnemonic;
  EXPECT_EQ(Fn("bip39Validate", {mnemonic}), "true");
  EXPECT_EQ(Fn("bip39ToSeed", {mnemonic, "pass"}).size(), 128u);

  EXPECT_EQ(Fn("base64Decode", {Fn("base64Encode", {"héllo"})}), "héllo");
  EXPECT_EQ(Fn("hexDecode", {Fn("hexEncode", {"héllo"})}), "héllo");
  EXPECT_EQ(Fn("base64DecodeToBytes", {Fn("base64EncodeBytes", {"00ff"})}), "00ff");
  EXPECT_EQ(Fn("hexDecodeToBytes", {Fn("hexEncodeBytes", {"00ff"})}), "00ff");

  // The host writes nothing to the trace; the lines there are the gene's own.
  EXPECT_EQ(trace_->Log().find("(crypto"), std::string::npos);
}

TEST_F(GeneHostCrypto, APlaintextNeverReachesTheTrace) {
  // Sealed outside the traced call; the plaintext is then only ever in the host's answer.
  const std::string key = std::string(64, '9'), nonce = std::string(24, '1');
  const base::ContextPtr traced = ctx_;
  // The arguments of this encryption hold the plaintext, so it runs without the trace. The traced
  // context has to be back before the decryption, or the log would have nothing to show.
  ctx_ = gene_->wasm_context;
  auto [ciphertext, tag] = Sealed(Fn("encrypt", {"aes-256-gcm", key, nonce, "plain words"}));
  ctx_ = traced;
  EXPECT_EQ(Fn("decrypt", {"aes-256-gcm", key, nonce, ciphertext, tag}), "plain words");
  const std::string log = trace_->Log();
  // Without this check an empty log would satisfy the next one.
  EXPECT_NE(log.find("decrypt"), std::string::npos) << "the call was traced";
  EXPECT_EQ(log.find("plain words"), std::string::npos) << log;
}

TEST_F(GeneHostCrypto, TheTemplateExamplesWork) {
  // The digest is computed on the host, so the tool run without parameters is compared with an
  // independent result.
  const pcrypto::Bytes digest =
      pcrypto::Hash(pcrypto::Digest::kSha256, pcrypto::AsBytes("Hello, Orlune!"));
  EXPECT_NE(Run(kHashTest, {}).find("sha256 (hex): " + pcrypto::HexEncode(digest)),
            std::string::npos);
  const std::string hmac = Run(kHmacTest, {{"algorithm", "sha512"}});
  EXPECT_NE(hmac.find("HMAC-sha512 (hex): "), std::string::npos) << hmac;
  // An empty hex answer would put the line end straight after the label, which is the text
  // searched for here.
  EXPECT_EQ(hmac.find("(hex): \n"), std::string::npos) << "no empty answer: " << hmac;
  const std::string random = Run(kRandomTest, {{"length", "8"}});
  EXPECT_NE(random.find("UUID: "), std::string::npos) << random;
  EXPECT_EQ(random.find("(hex): \n"), std::string::npos) << random;
  EXPECT_NE(Run(kEncryptTest, {{"text", "round trip"}}).find("Decrypted: round trip"),
            std::string::npos);
  EXPECT_NE(Run(kEncryptTest, {{"text", "with a password"}, {"password", "pw"}})
                .find("Decrypted: with a password"),
            std::string::npos);
  EXPECT_NE(Run(kEncodingTest, {{"text", "héllo"}}).find("Hex decoded: héllo"), std::string::npos);
}

}  // namespace
}  // namespace genemanager
