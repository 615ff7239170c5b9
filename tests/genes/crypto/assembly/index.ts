// Test gene for the cryptography host functions: the template's crypto examples,
// and one tool that runs a single SDK crypto function chosen by "fn" with the
// arguments "a" to "f". Byte arguments and results travel as hex.
import * as Orlune from "@orlune/sdk/assembly/index";
export * from "@orlune/sdk/assembly/index";
import {
  cryptoHashTest,
  cryptoHmacTest,
  cryptoRandomTest,
  cryptoEncryptTest,
  cryptoEncodingTest,
} from "./CryptoExample";

function hexOf(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i++) out += (<u32>bytes[i]).toString(16).padStart(2, "0");
  return out;
}

function bytesOf(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = <u8>U32.parseInt(hex.substr(i * 2, 2), 16);
  return out;
}

function sealed(r: Orlune.EncryptionResult): string {
  return (r.success ? "ok" : "failed") + " ciphertext=" + r.ciphertext + " tag=" + r.tag;
}

function keypair(r: Orlune.KeypairResult): string {
  return (r.success ? "ok" : "failed") + " private=" + r.privateKey + " public=" + r.publicKey;
}

// Throughput through the host: "a" bytes digested or sealed "b" times in one call;
// the last digest or tag in hex.
function benchHash(size: i32, count: i32): string {
  const data = new Uint8Array(size);
  let digest = new Uint8Array(0);
  for (let i = 0; i < count; i++) digest = Orlune.hashWithBytes("sha256", data);
  return hexOf(digest);
}

function benchGcm(size: i32, count: i32): string {
  const key = new Uint8Array(32);
  const nonce = new Uint8Array(12);
  const data = new Uint8Array(size);
  let tag = "";
  for (let i = 0; i < count; i++) tag = Orlune.encryptWithBytes("aes-256-gcm", key, nonce, data).tag;
  return tag;
}

function benchGcmOpen(size: i32, count: i32): string {
  const key = new Uint8Array(32);
  const nonce = new Uint8Array(12);
  const sealed = Orlune.encryptWithBytes("aes-256-gcm", key, nonce, new Uint8Array(size));
  const ciphertext = Orlune.base64DecodeToBytes(sealed.ciphertext);
  const tag = bytesOf(sealed.tag);
  let opened = new Uint8Array(0);
  for (let i = 0; i < count; i++) opened = Orlune.decryptWithBytes("aes-256-gcm", key, nonce, ciphertext, tag);
  return opened.length == size ? "opened" : "";
}

function cryptoCall(p: Map<string, string>): Orlune.ToolResponse {
  const fn = p.has("fn") ? p.get("fn") : "";
  const a = p.has("a") ? p.get("a") : "";
  const b = p.has("b") ? p.get("b") : "";
  const c = p.has("c") ? p.get("c") : "";
  const d = p.has("d") ? p.get("d") : "";
  const e = p.has("e") ? p.get("e") : "";
  const f = p.has("f") ? p.get("f") : "";
  const ai = I32.parseInt(a);
  let out = "";
  if (fn == "hash") out = Orlune.hash(a, b, c.length > 0 ? c : "hex");
  else if (fn == "hmac") out = Orlune.hmac(a, b, c, d.length > 0 ? d : "hex");
  else if (fn == "randomBytes") out = Orlune.randomBytes(ai, b.length > 0 ? b : "hex");
  else if (fn == "randomUUID") out = Orlune.randomUUID();
  else if (fn == "encrypt") out = sealed(Orlune.encrypt(a, b, c, d));
  else if (fn == "decrypt") out = Orlune.decrypt(a, b, c, d, e);
  else if (fn == "pbkdf2") out = Orlune.pbkdf2(a, b, I32.parseInt(c), I32.parseInt(d), e.length > 0 ? e : "sha256");
  else if (fn == "base64Encode") out = Orlune.base64Encode(a);
  else if (fn == "base64Decode") out = Orlune.base64Decode(a);
  else if (fn == "hexEncode") out = Orlune.hexEncode(a);
  else if (fn == "hexDecode") out = Orlune.hexDecode(a);
  else if (fn == "xchachaEncrypt") out = sealed(Orlune.xchachaEncrypt(a, b, c));
  else if (fn == "xchachaDecrypt") out = Orlune.xchachaDecrypt(a, b, c, d);
  else if (fn == "hkdf") out = Orlune.hkdf(a, b, c, d, I32.parseInt(e));
  else if (fn == "hkdfExtract") out = Orlune.hkdfExtract(a, b, c);
  else if (fn == "hkdfExpand") out = Orlune.hkdfExpand(a, b, c, I32.parseInt(d));
  else if (fn == "argon2id")
    out = Orlune.argon2id(a, b, I32.parseInt(c), I32.parseInt(d), I32.parseInt(e), I32.parseInt(f));
  else if (fn == "x25519GenerateKeypair") out = keypair(Orlune.x25519GenerateKeypair());
  else if (fn == "x25519SharedSecret") out = Orlune.x25519SharedSecret(a, b);
  else if (fn == "ed25519GenerateKeypair") out = keypair(Orlune.ed25519GenerateKeypair());
  else if (fn == "ed25519Sign") out = Orlune.ed25519Sign(a, b);
  else if (fn == "ed25519Verify") out = Orlune.ed25519Verify(a, b, c);
  else if (fn == "bip39Generate") out = Orlune.bip39Generate(a.length > 0 ? ai : 128);
  else if (fn == "bip39ToSeed") out = Orlune.bip39ToSeed(a, b);
  else if (fn == "bip39Validate") out = Orlune.bip39Validate(a);
  else if (fn == "hashWithBytes") out = hexOf(Orlune.hashWithBytes(a, bytesOf(b)));
  else if (fn == "hmacWithBytes") out = hexOf(Orlune.hmacWithBytes(a, bytesOf(b), bytesOf(c)));
  else if (fn == "randomBytesRaw") out = hexOf(Orlune.randomBytesRaw(ai));
  else if (fn == "encryptWithBytes") out = sealed(Orlune.encryptWithBytes(a, bytesOf(b), bytesOf(c), bytesOf(d)));
  else if (fn == "decryptWithBytes")
    out = hexOf(Orlune.decryptWithBytes(a, bytesOf(b), bytesOf(c), bytesOf(d), bytesOf(e)));
  else if (fn == "pbkdf2WithBytes")
    out = hexOf(Orlune.pbkdf2WithBytes(a, bytesOf(b), I32.parseInt(c), I32.parseInt(d), e.length > 0 ? e : "sha256"));
  else if (fn == "base64EncodeBytes") out = Orlune.base64EncodeBytes(bytesOf(a));
  else if (fn == "base64DecodeToBytes") out = hexOf(Orlune.base64DecodeToBytes(a));
  else if (fn == "hexEncodeBytes") out = Orlune.hexEncodeBytes(bytesOf(a));
  else if (fn == "hexDecodeToBytes") out = hexOf(Orlune.hexDecodeToBytes(a));
  else if (fn == "xchachaEncryptWithBytes") out = sealed(Orlune.xchachaEncryptWithBytes(bytesOf(a), bytesOf(b), bytesOf(c)));
  else if (fn == "xchachaDecryptWithBytes")
    out = hexOf(Orlune.xchachaDecryptWithBytes(bytesOf(a), bytesOf(b), bytesOf(c), bytesOf(d)));
  else if (fn == "hkdfWithBytes") out = hexOf(Orlune.hkdfWithBytes(a, bytesOf(b), bytesOf(c), bytesOf(d), I32.parseInt(e)));
  else if (fn == "hkdfExtractWithBytes") out = hexOf(Orlune.hkdfExtractWithBytes(a, bytesOf(b), bytesOf(c)));
  else if (fn == "hkdfExpandWithBytes") out = hexOf(Orlune.hkdfExpandWithBytes(a, bytesOf(b), bytesOf(c), I32.parseInt(d)));
  else if (fn == "argon2idWithBytes")
    out = hexOf(
      Orlune.argon2idWithBytes(bytesOf(a), bytesOf(b), I32.parseInt(c), I32.parseInt(d), I32.parseInt(e), I32.parseInt(f)),
    );
  else if (fn == "ed25519SignWithBytes") out = hexOf(Orlune.ed25519SignWithBytes(bytesOf(a), bytesOf(b)));
  else if (fn == "ed25519VerifyWithBytes") out = Orlune.ed25519VerifyWithBytes(bytesOf(a), bytesOf(b), bytesOf(c));
  else if (fn == "x25519SharedSecretWithBytes") out = hexOf(Orlune.x25519SharedSecretWithBytes(bytesOf(a), bytesOf(b)));
  else if (fn == "benchHash") out = benchHash(ai, I32.parseInt(b));
  else if (fn == "benchGcm") out = benchGcm(ai, I32.parseInt(b));
  else if (fn == "benchGcmOpen") out = benchGcmOpen(ai, I32.parseInt(b));
  else {
    const unknown = new Orlune.ToolResponse();
    unknown.Message = "unknown fn: " + fn;
    return unknown;
  }
  const response = new Orlune.ToolResponse();
  response.Success = true;
  response.Message = fn;
  response.Data = out;
  return response;
}

function makeCryptoCall(): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = "cryptoCall";
  tool.Title = "Crypto Call";
  tool.Description = "Runs one crypto function of the SDK.";
  tool.Version = "1.0.0";
  tool.Tool = cryptoCall;
  return tool;
}

Orlune.Module.Tools = [
  makeCryptoCall(),
  cryptoHashTest,
  cryptoHmacTest,
  cryptoRandomTest,
  cryptoEncryptTest,
  cryptoEncodingTest,
];
