// Example tools: digests, HMACs, random values, AES-GCM encryption and encodings.
// The host does the cryptography; keys, salts and digests travel as hex or Base64.
import * as Orlune from "@orlune/sdk/assembly/index";

function paramOr(params: Map<string, string>, name: string, fallback: string): string {
  return params.has(name) && params.get(name).length > 0 ? params.get(name) : fallback;
}

function textParameter(name: string, description: string, required: bool = false, fallback: string = ""): Orlune.ToolParameter {
  const p = new Orlune.ToolParameter();
  p.Name = name;
  p.Description = description;
  p.Required = required;
  p.Default = fallback;
  return p;
}

function answer(ok: bool, message: string, data: string): Orlune.ToolResponse {
  const response = new Orlune.ToolResponse();
  response.Success = ok;
  response.Message = message;
  response.Data = data;
  return response;
}

function makeTool(name: string, title: string, description: string, parameters: Orlune.ToolParameter[]): Orlune.ToolClass {
  const tool = new Orlune.ToolClass();
  tool.Name = name;
  tool.Title = title;
  tool.Description = description;
  tool.Version = "1.0.0";
  tool.ReadOnly = true;
  tool.Destructive = false;
  tool.OpenWorld = false;
  tool.Parameters = parameters;
  return tool;
}

function hashRun(params: Map<string, string>): Orlune.ToolResponse {
  const text = paramOr(params, "text", "Hello, Orlune!");
  const algorithm = paramOr(params, "algorithm", "sha256");
  let out = algorithm + " (hex): " + Orlune.hash(algorithm, text, "hex") + "\n";
  out += algorithm + " (base64): " + Orlune.hash(algorithm, text, "base64");
  if (algorithm != "sha256") out += "\nsha256 (hex): " + Orlune.sha256(text);
  return answer(true, "Hash computed", out);
}

function hmacRun(params: Map<string, string>): Orlune.ToolResponse {
  const key = paramOr(params, "key", "secret-key");
  const text = paramOr(params, "text", "Hello, Orlune!");
  const algorithm = paramOr(params, "algorithm", "sha256");
  let out = "HMAC-" + algorithm + " (hex): " + Orlune.hmac(algorithm, key, text, "hex") + "\n";
  out += "HMAC-" + algorithm + " (base64): " + Orlune.hmac(algorithm, key, text, "base64");
  return answer(true, "HMAC computed", out);
}

function randomRun(params: Map<string, string>): Orlune.ToolResponse {
  let length = I32.parseInt(paramOr(params, "length", "32"));
  if (length <= 0) length = 32;
  let out = "Random bytes (hex): " + Orlune.randomBytes(length, "hex") + "\n";
  out += "Random bytes (base64): " + Orlune.randomBytes(length, "base64") + "\n";
  out += "UUID: " + Orlune.randomUUID() + "\n";
  out += "UUID: " + Orlune.randomUUID();
  return answer(true, "Random values generated", out);
}

function encryptRun(params: Map<string, string>): Orlune.ToolResponse {
  const text = paramOr(params, "text", "Hello, Orlune!");
  const password = paramOr(params, "password", "");
  let key: string;
  if (password.length > 0) {
    const salt = Orlune.randomBytes(16, "hex");
    key = Orlune.pbkdf2(password, salt, 100000, 32, "sha256");
  } else {
    key = Orlune.randomBytes(32, "hex");
  }
  const nonce = Orlune.randomBytes(12, "hex");
  const sealed = Orlune.encryptAesGcm(key, nonce, text);
  if (!sealed.success) return answer(false, "Encryption failed", "");
  const opened = Orlune.decryptAesGcm(key, nonce, sealed.ciphertext, sealed.tag);
  let out = "Ciphertext (base64): " + sealed.ciphertext + "\n";
  out += "Tag (hex): " + sealed.tag + "\n";
  out += "Decrypted: " + opened;
  return answer(opened == text, opened == text ? "Round trip succeeded" : "Round trip failed", out);
}

function encodingRun(params: Map<string, string>): Orlune.ToolResponse {
  const text = paramOr(params, "text", "Hello, Orlune!");
  const b64 = Orlune.base64Encode(text);
  const hex = Orlune.hexEncode(text);
  let out = "Base64: " + b64 + "\n";
  out += "Base64 decoded: " + Orlune.base64Decode(b64) + "\n";
  out += "Hex: " + hex + "\n";
  out += "Hex decoded: " + Orlune.hexDecode(hex);
  return answer(true, "Encodings computed", out);
}

function makeHashTest(): Orlune.ToolClass {
  const tool = makeTool("cryptoHashTest", "Crypto Hash", "Computes a digest of a text in hex and Base64.", [
    textParameter("text", "Text to hash.", false, "Hello, Orlune!"),
    textParameter("algorithm", "md5, sha1, sha256, sha384, sha512, sha3-256 or sha3-512.", false, "sha256"),
  ]);
  tool.Parameters[1].Enum = ["md5", "sha1", "sha256", "sha384", "sha512", "sha3-256", "sha3-512"];
  tool.Tool = hashRun;
  return tool;
}

function makeHmacTest(): Orlune.ToolClass {
  const tool = makeTool("cryptoHmacTest", "Crypto HMAC", "Computes an HMAC of a text in hex and Base64.", [
    textParameter("key", "The HMAC key.", false, "secret-key"),
    textParameter("text", "Text to authenticate.", false, "Hello, Orlune!"),
    textParameter("algorithm", "sha1, sha256, sha384 or sha512.", false, "sha256"),
  ]);
  tool.Tool = hmacRun;
  return tool;
}

function makeRandomTest(): Orlune.ToolClass {
  const tool = makeTool("cryptoRandomTest", "Crypto Random", "Generates random bytes and UUIDs.", [
    textParameter("length", "Number of random bytes.", false, "32"),
  ]);
  tool.Idempotent = false;
  tool.Tool = randomRun;
  return tool;
}

function makeEncryptTest(): Orlune.ToolClass {
  const tool = makeTool(
    "cryptoEncryptTest",
    "Crypto Encrypt",
    "Encrypts a text with AES-256-GCM and decrypts it again; the key comes from a password (PBKDF2) or is random.",
    [textParameter("text", "Text to encrypt.", false, "Hello, Orlune!"), textParameter("password", "Optional password.")],
  );
  tool.Tool = encryptRun;
  return tool;
}

function makeEncodingTest(): Orlune.ToolClass {
  const tool = makeTool("cryptoEncodingTest", "Crypto Encoding", "Encodes and decodes a text as Base64 and hex.", [
    textParameter("text", "Text to encode.", false, "Hello, Orlune!"),
  ]);
  tool.Tool = encodingRun;
  return tool;
}

export const cryptoHashTest = makeHashTest();
export const cryptoHmacTest = makeHmacTest();
export const cryptoRandomTest = makeRandomTest();
export const cryptoEncryptTest = makeEncryptTest();
export const cryptoEncodingTest = makeEncodingTest();
