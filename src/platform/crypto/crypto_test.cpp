// What the host functions cannot reach: associated data, the word-list
// parsing, entropy to mnemonic, and the codecs' and ciphers' refusals.
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

// Decodes the literals of the tests below. One that does not parse records a failure and gives an
// empty buffer, so the optional is never read while empty. The copy is needed because HexDecode
// returns the wiping SecretBytes, a different vector type from Bytes.
Bytes Hex(std::string_view hex) {
  auto bytes = HexDecode(hex);
  EXPECT_TRUE(bytes) << hex;
  return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
}

TEST(XChaCha, DraftVectorWithAssociatedData) {
  // draft-irtf-cfrg-xchacha-03, A.3.1.
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const Bytes key = Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = Hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes ad = Hex("50515253c0c1c2c3c4c5c6c7");
  auto sealed = XChaChaSeal(key, nonce, AsBytes(plaintext), ad);
  // ASSERT rather than EXPECT: the lines below dereference the result, which holds no value after
  // a refusal.
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(HexEncode(sealed->ciphertext),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
            "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
            "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52e");
  EXPECT_EQ(HexEncode(sealed->tag), "c0875924c1c7987947deafd8780acf49");

  auto opened = XChaChaOpen(key, nonce, sealed->ciphertext, sealed->tag, ad);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(AsText(*opened), plaintext);
  // Key, nonce, ciphertext and tag are the ones that opened just above; only the associated data
  // is left out, so nothing else can cause the refusal.
  EXPECT_FALSE(XChaChaOpen(key, nonce, sealed->ciphertext, sealed->tag).ok())
      << "the associated data is part of what the tag covers";
}

TEST(Bip39, PublishedEntropyToMnemonicVectors) {
  // Sixteen bytes are 128 bits plus 4 checksum bits, 132 in all, which makes 12 words of 11 bits.
  // Thirty-two bytes are 256 plus 8, or 264 bits, which makes 24 words. The checksum sits in the
  // last word, so all-zero entropy does not end in "abandon".
  const struct {
    const char* entropy;
    const char* mnemonic;
  } cases[] = {
      {"00000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "about"},
      {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
       "legal winner thank year wave sausage worth useful legal winner thank yellow"},
      {"80808080808080808080808080808080",
       "letter advice cage absurd amount doctor acoustic avoid letter advice cage above"},
      {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong"},
      {"9e885d952ad362caeb4efe34a8e91bd2",
       "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon art"},
  };
  const auto& words = bip39WordList();
  // A word stands for 11 bits, so the list must hold 2^11 entries. The first and last words also
  // catch a list that has the right length but is cut or shifted.
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words.back(), "zoo");
  for (const auto& c : cases) {
    auto mnemonic = bip39EntropyToMnemonic(Hex(c.entropy), words);
    ASSERT_TRUE(mnemonic.ok()) << c.entropy;
    EXPECT_EQ(*mnemonic, c.mnemonic);
    EXPECT_TRUE(bip39ValidateMnemonic(c.mnemonic, words)) << c.mnemonic;
  }
  // BIP-39 takes 16 to 32 bytes in steps of four: 12 and 36 lie just outside that range, 17 lies
  // inside it but off the step, and 0 is the empty input.
  for (std::size_t size : {0u, 12u, 17u, 36u})
    EXPECT_FALSE(bip39EntropyToMnemonic(Bytes(size), words).ok()) << size;
}

TEST(Bip39, AListOtherThan2048WordsRefusesToWork) {
  // Blanks, tabs and carriage returns around a word are trimmed, and blank lines leave no entry.
  const auto list = ParseWordList("  \n alpha \r\n\n beta\t\ngamma  \n\n");
  EXPECT_EQ(list, (std::vector<std::string_view>{"alpha", "beta", "gamma"}));
  // Drops only the last word, "zoo", so the other 2047 keep their positions.
  std::vector<std::string_view> short_list(bip39WordList().begin(), bip39WordList().end() - 1);
  EXPECT_FALSE(bip39EntropyToMnemonic(Bytes(16), short_list).ok());
  const std::string valid =
      "legal winner thank year wave sausage worth useful legal winner thank yellow";
  EXPECT_TRUE(bip39ValidateMnemonic(valid, bip39WordList()));
  // The mnemonic does not use the dropped word, so it is the length of the list that refuses it,
  // not a failed lookup.
  EXPECT_FALSE(bip39ValidateMnemonic(valid, short_list));
  // Any Unicode space separates words.
  EXPECT_TRUE(bip39ValidateMnemonic(
      "legal\u00a0winner\u3000thank year wave sausage worth useful legal winner thank yellow",
      bip39WordList()));
}

TEST(Codecs, StrictHexAndBase64) {
  // Line breaks are skipped wherever they stand, even between a digit and its padding. Spaces,
  // tabs, missing or misplaced padding, and the URL-safe "-" are refused.
  const struct {
    const char* base64;
    const char* hex;  // nullptr: refused
  } base64[] = {
      {"", ""},
      {"Zg==", "66"},
      {"Zm8=", "666f"},
      {"Zm9v", "666f6f"},
      {"Zm9v\r\nYmFy", "666f6f626172"},
      {"Zg\n==\n", "66"},
      {"Zg", nullptr},
      {"Zg=", nullptr},
      {"Z===", nullptr},
      {"Zg=a", nullptr},
      {"Zm 9v", nullptr},
      {"Zm9v\t", nullptr},
      {"Zg==Zg==", nullptr},
      {"Zm9-", nullptr},
  };
  for (const auto& c : base64) {
    auto bytes = Base64Decode(c.base64);
    // Null and "" differ: the first row decodes successfully to no bytes, and a refused row gives
    // no value at all.
    if (c.hex == nullptr) {
      EXPECT_FALSE(bytes) << c.base64;
    } else {
      ASSERT_TRUE(bytes) << c.base64;
      EXPECT_EQ(HexEncode(*bytes), c.hex) << c.base64;
    }
  }
  EXPECT_EQ(Base64Encode(AsBytes("foob")), "Zm9vYg==");
  // Either case is read, but the encoder writes lower case. The two refusals after it are an odd
  // length and a character that is no hex digit.
  EXPECT_EQ(HexEncode(*HexDecode("00aBfF")), "00abff");
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("0g"));
}

TEST(Ciphers, RefuseWrongSizesAndBadPadding) {
  const Bytes key16(16, 1), key32(32, 2), iv(16, 3), nonce(12, 4);
  EXPECT_FALSE(AesCbcEncrypt(AesKind::kAes256Cbc, key16, iv, {}).ok());
  EXPECT_FALSE(AesGcmSeal(AesKind::kAes128Gcm, key16, iv, {}).ok()) << "a 16-byte GCM nonce";
  EXPECT_FALSE(AesGcmSeal(AesKind::kAes128Cbc, key16, nonce, {}).ok()) << "CBC kind in GCM";
  // CBC padding is added even when the text already fills its block, so 16 bytes become 32.
  auto ciphertext = AesCbcEncrypt(AesKind::kAes128Cbc, key16, iv, AsBytes("sixteen bytes!!!"));
  ASSERT_TRUE(ciphertext.ok());
  EXPECT_EQ(ciphertext->size(), 32u);
  // Padded ciphertext is at least one block and a multiple of 16 bytes, so both an empty input and
  // one of 31 bytes are refused.
  EXPECT_FALSE(AesCbcDecrypt(AesKind::kAes128Cbc, key16, iv, {}).ok());
  EXPECT_FALSE(AesCbcDecrypt(AesKind::kAes128Cbc, key16, iv, ByteView(*ciphertext).first(31)).ok());

  const Bytes seed(32, 9), message = Hex("72");
  // 64 bytes is the length of libsodium's full secret key, which is not accepted in place of the
  // seed.
  EXPECT_FALSE(Ed25519Sign(Bytes(64, 9), message).ok()) << "a seed is 32 bytes";
  // Argon2 needs at least 8 KiB for each lane, so two lanes need 16 and 15 is one short. The next
  // call gives more memory but a salt of four bytes, below the minimum of eight.
  EXPECT_FALSE(Argon2id(AsBytes("pw"), AsBytes("saltsalt"), {.memory_kib = 15, .lanes = 2}).ok());
  EXPECT_FALSE(Argon2id(AsBytes("pw"), AsBytes("salt"), {.memory_kib = 64}).ok());
}

}  // namespace
}  // namespace platform::crypto
