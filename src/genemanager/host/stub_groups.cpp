// Stand-ins for the host-function groups that are not built yet. Each enters
// its group's functions with their real signatures, category and letters, so
// genes link and registration sees the right permissions; every one answers
// its empty result (0: no text, no bytes, false, nothing done), as a host
// function does when it fails. A group that gets built loses its block here.
#include <initializer_list>

#include "genemanager/host_groups.h"

namespace genemanager {
namespace {

using platform::wasm::ValType;

enum StubResult { kNone, kI32, kI64 };

struct StubFunc {
  const char* name;
  int args;  // all i32
  StubResult result;
  const char* letters;
};

void PutStubs(std::string_view category, std::initializer_list<StubFunc> funcs) {
  for (const StubFunc& f : funcs) {
    HostFuncDefinition definition;
    definition.fn.sig.params.assign(static_cast<std::size_t>(f.args), ValType::kI32);
    if (f.result == kI32) definition.fn.sig.results = {ValType::kI32};
    if (f.result == kI64) definition.fn.sig.results = {ValType::kI64};
    // The runtime hands every result slot in as zero.
    definition.fn.fn = [](platform::wasm::HostCall&, std::span<const platform::wasm::Value>,
                          std::span<platform::wasm::Value>) { return base::Ok(); };
    definition.fn_category = std::string(category);
    for (const char* l = f.letters; *l != '\0'; ++l)
      definition.fn_permissions.insert(std::string(1, *l));
    PutHostFunc(f.name, std::move(definition));
  }
}

}  // namespace

void initCryptoHostFuncs(const HostContext&) {
  PutStubs("crypto", {
                         {"cryptoHash", 3, kI32, ""},
                         {"cryptoHmac", 4, kI32, ""},
                         {"cryptoRandomBytes", 2, kI32, ""},
                         {"cryptoRandomUUID", 0, kI32, ""},
                         {"cryptoEncrypt", 4, kI32, ""},
                         {"cryptoDecrypt", 5, kI32, ""},
                         {"cryptoPbkdf2", 5, kI32, ""},
                         {"cryptoBase64Encode", 1, kI32, ""},
                         {"cryptoBase64Decode", 1, kI32, ""},
                         {"cryptoHexEncode", 1, kI32, ""},
                         {"cryptoHexDecode", 1, kI32, ""},
                         {"cryptoHashWithBytes", 2, kI32, ""},
                         {"cryptoHmacWithBytes", 3, kI32, ""},
                         {"cryptoRandomBytesWithBytes", 1, kI32, ""},
                         {"cryptoEncryptWithBytes", 4, kI32, ""},
                         {"cryptoDecryptWithBytes", 5, kI32, ""},
                         {"cryptoPbkdf2WithBytes", 5, kI32, ""},
                         {"cryptoBase64EncodeWithBytes", 1, kI32, ""},
                         {"cryptoBase64DecodeWithBytes", 1, kI32, ""},
                         {"cryptoHexEncodeWithBytes", 1, kI32, ""},
                         {"cryptoHexDecodeWithBytes", 1, kI32, ""},
                     });
}

void initCryptoAdvancedHostFuncs(const HostContext&) {
  PutStubs("crypto", {
                         {"cryptoXChaChaEncrypt", 3, kI32, ""},
                         {"cryptoXChaChaDecrypt", 4, kI32, ""},
                         {"cryptoHkdf", 5, kI32, ""},
                         {"cryptoHkdfExtract", 3, kI32, ""},
                         {"cryptoHkdfExpand", 4, kI32, ""},
                         {"cryptoArgon2id", 6, kI32, ""},
                         {"cryptoX25519GenerateKeypair", 0, kI32, ""},
                         {"cryptoX25519SharedSecret", 2, kI32, ""},
                         {"cryptoEd25519GenerateKeypair", 0, kI32, ""},
                         {"cryptoEd25519Sign", 2, kI32, ""},
                         {"cryptoEd25519Verify", 3, kI32, ""},
                         {"cryptoBip39Generate", 1, kI32, ""},
                         {"cryptoBip39ToSeed", 2, kI32, ""},
                         {"cryptoBip39Validate", 1, kI32, ""},
                         {"cryptoXChaChaEncryptWithBytes", 3, kI32, ""},
                         {"cryptoXChaChaDecryptWithBytes", 4, kI32, ""},
                         {"cryptoHkdfWithBytes", 5, kI32, ""},
                         {"cryptoHkdfExtractWithBytes", 3, kI32, ""},
                         {"cryptoHkdfExpandWithBytes", 4, kI32, ""},
                         {"cryptoArgon2idWithBytes", 6, kI32, ""},
                         {"cryptoEd25519SignWithBytes", 2, kI32, ""},
                         {"cryptoEd25519VerifyWithBytes", 3, kI32, ""},
                         {"cryptoX25519SharedSecretWithBytes", 2, kI32, ""},
                     });
}

void registerWASMUtilSQLHostFuncs(const HostContext&) {
  PutStubs("database", {
                           {"sqlOpen", 2, kI32, "cw"},
                           {"sqlClose", 1, kI32, "w"},
                           {"sqlExec", 2, kI32, "w"},
                           {"sqlQuery", 2, kI32, "r"},
                           {"sqlGetResult", 0, kI32, "r"},
                           {"sqlGetError", 0, kI32, "r"},
                       });
}
}  // namespace genemanager
