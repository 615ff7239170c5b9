/*
 * Tests the container format from both ends. Whole files go through MakeGene, UnpackGene and
 * ReadGene, while Payload, Compress, Scrambled and Seal build containers by hand, including broken
 * ones, and RawPayload decodes MakeGene's output without the project's own reader. Tests that
 * touch files work in the fixture's temporary folder, and the tables of bad input pin the exact
 * error text, so rewording a message means changing it here too. The stored container needs
 * ORLUNE_CONTAINER_TESTDATA to be set; the built template gene is skipped when it is not there.
 */
#include "genemanager/container/gene_container.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "genemanager/container/brotli_stream.h"
#include "genemanager/container/key_stream.h"

namespace genemanager {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A module-like byte list: the WebAssembly header, then `size` bytes of a pattern that Brotli
// can neither drop nor shrink to nothing.
Bytes Module(std::size_t size) {
  // The header adds 8 bytes to `size`: Module(300000) is 300008 bytes long.
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  // A fixed start gives the same bytes on every run. It must not be zero, because xorshift never
  // leaves zero.
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Bytes 0, 7, 14 and so on are pseudo-random; the others are the low byte of i, a pattern that
    // repeats and compresses well.
    out.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? x : i));
  }
  return out;
}

// A decompressed payload: P, P filler bytes, M big-endian, the manifest, the module.
Bytes Payload(std::uint8_t p, std::string_view manifest, const Bytes& module) {
  Bytes out = {p};
  // The two arguments differ in type, so this is the count-and-value overload: p copies of 0xAB.
  out.insert(out.end(), p, 0xAB);
  // The 26 bytes of {"name":"n","version":"1"} give 0x00 0x1A. There is no range check: above
  // 32767 the field would read back as negative.
  out.push_back(static_cast<std::uint8_t>(manifest.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(manifest.size() & 0xFF));
  return Concat({out, ToBytes(manifest), module});
}

// K, the key, and the key-stream-combined `stream` (already compressed or deliberately not).
Bytes Scrambled(const Bytes& key, const Bytes& stream) {
  // The key must have 1 to 255 bytes; a length of 256 would be stored as 0.
  Bytes out = {static_cast<std::uint8_t>(key.size())};
  out.insert(out.end(), key.begin(), key.end());
  KeyStream keys(key);
  XorWriter writer(keys, [&out](std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
    return base::Ok();
  });
  EXPECT_TRUE(writer.Write(stream).ok());
  return out;
}

// Low quality by default, because these tests care about the framing and some payloads are as
// large as 64 MiB.
Bytes Compress(const Bytes& payload, int quality = 1) {
  Bytes out;
  BrotliWriter w(
      [&out](std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return base::Ok();
      },
      quality);
  EXPECT_TRUE(w.Write(payload).ok());
  // Close brings out what the encoder still holds; without it the result would be a truncated
  // stream.
  EXPECT_TRUE(w.Close().ok());
  return out;
}

// A container around `payload`, built without MakeGene so the payload can be anything.
Bytes Seal(const Bytes& payload, const Bytes& key = {7, 1, 200, 3, 99}) {
  return Scrambled(key, Compress(payload));
}

// Decodes a container file with nothing but the layout and the Brotli library, to check what
// MakeGene wrote independently of the reader under test.
Bytes RawPayload(const Bytes& file) {
  // at() throws on an empty file instead of reading past its end. The length must not be zero
  // either, since the loop below divides by it.
  const std::size_t k = file.at(0);
  Bytes stream(file.begin() + 1 + static_cast<std::ptrdiff_t>(k), file.end());
  // XOR with the same key byte undoes the scrambling. With k = 5, stream bytes 0 and 5 both use
  // file[1], the first key byte.
  for (std::size_t i = 0; i < stream.size(); ++i)
    stream[i] ^= file[1 + i % k];
  BrotliDecoderState* d = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  Bytes out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult r;
  // All the input is there from the start, so only a full output buffer is a reason to go on. A
  // request for more input means the stream is cut; it ends the loop and fails the check below.
  do {
    std::uint8_t buf[65536];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(d, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // next_out has moved to the end of what this round produced, so a partly filled buffer adds
    // only its valid bytes.
    out.insert(out.end(), buf, next_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(d);
  EXPECT_EQ(r, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

// Gives each test a new temporary folder and removes it afterwards, so tests can reuse fixed file
// names such as manifest.json without meeting each other's files.
class GeneContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlune-container-XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ can be
    // taken only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string Write(std::string_view name, const Bytes& content) const {
    const std::string p = Path(name);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method must return
    // the path. Returning it lets calls be nested in the arguments of MakeGene.
    EXPECT_TRUE(
        base::WriteFile(p, {reinterpret_cast<const char*>(content.data()), content.size()}, 0644)
            .ok());
    return p;
  }
  std::string Write(std::string_view name, std::string_view text) const {
    return Write(name, ToBytes(text));
  }
  Bytes Read(const std::string& path) const {
    auto text = base::ReadFile(path);
    EXPECT_TRUE(text.ok());
    // A failed read gives an empty list after recording the failure, so the test goes on to its
    // own comparisons.
    return ToBytes(text.value_or(""));
  }

  std::string dir_;
};

// A project manifest as the gene builder writes it, with keys a container must not keep.
constexpr std::string_view kProjectManifest = R"({
  "name": "weather",
  "user": "ada",
  "inputfilename": "assembly/index.ts",
  "outputfilename": "build/release.wasm",
  "dataspace": "weather-data",
  "version": "1.2.0",
  "expires": "2031-01-01",
  "third_party": {
    "uses_third_party_services": true,
    "notice": "Calls <api> & friends"
  },
  "comment": "not a manifest field"
})";

// Takes one project through the whole path: pack to a file, unpack it, then read it as a gene
// record. The manifest uses every known field plus one unknown key.
TEST_F(GeneContainer, PacksAndUnpacksAGeneProject) {
  const Bytes module = Module(300000);
  const std::string manifest = Write("manifest.json", kProjectManifest);
  const std::string wasm = Write("release.wasm", module);
  const std::string out = Path("output.orlune.gene");
  // The mode check depends on the umask: 0666 less 022 is 0644. The old value is put back before
  // the first ASSERT, which could leave the test early and keep the changed umask for later tests.
  const mode_t old = ::umask(022);
  const base::Status made = MakeGene(manifest, wasm, out);
  ::umask(old);
  ASSERT_TRUE(made.ok()) << made.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 before the umask";
  EXPECT_LT(st.st_size, 300000) << "compressed";

  auto unpacked = UnpackGene(out);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  // The input and output file names stay empty here although the project manifest sets them, so
  // the comparison shows that they were dropped.
  GeneManifest want;
  want.Name = "weather";
  want.User = "ada";
  want.DataSpace = "weather-data";
  want.Version = "1.2.0";
  want.Expires = "2031-01-01";
  // The angle brackets and the ampersand must come back as the same characters.
  want.ThirdParty = {true, "Calls <api> & friends"};
  EXPECT_EQ(unpacked->Manifest, want) << "file names are not stored";
  EXPECT_EQ(unpacked->WasmData, module);

  auto gene = ReadGene(out);
  ASSERT_TRUE(gene.ok()) << gene.error().message();
  // The record takes its file name from the path given to ReadGene and its author from the
  // manifest's "user".
  EXPECT_EQ(gene->WASMGene->file_name, out);
  EXPECT_EQ(gene->WASMGene->name, "weather");
  EXPECT_EQ(gene->WASMGene->version, "1.2.0");
  EXPECT_EQ(gene->WASMGene->author, "ada");
  EXPECT_EQ(gene->WASMGene->data_space, "weather-data");
  EXPECT_EQ(gene->WASMGene->description, "");
  EXPECT_TRUE(gene->WASMGene->tools.empty());
  EXPECT_EQ(gene->WasmData, module);
  EXPECT_EQ(gene->Version, "1.2.0");
  EXPECT_EQ(gene->Expires, "2031-01-01");
}

// Packs a really compiled module instead of a generated one, so it needs the genes to have been
// built first.
TEST_F(GeneContainer, PacksTheBuiltTemplateGene) {
  const char* genes = std::getenv("ORLUNE_GENES_DIR");
  // A null pointer cannot go into std::string, so an unset variable becomes an empty prefix; the
  // path then serves only the skip message.
  const std::string module_path = std::string(genes ? genes : "") + "/template.wasm";
  if (genes == nullptr || !std::filesystem::exists(module_path)) {
    GTEST_SKIP() << "no built template gene at " << module_path << " (scripts/build-genes)";
  }
  const std::string manifest =
      Write("manifest.json", R"({"name": "template", "user": "me", "version": "0.0.1"})");
  const std::string out = Path("template.orlune.gene");
  const base::Status made = MakeGene(manifest, module_path, out);
  ASSERT_TRUE(made.ok()) << made.error().message();
  auto gene = ReadGene(out);
  ASSERT_TRUE(gene.ok()) << gene.error().message();
  EXPECT_EQ(gene->WasmData, Read(module_path));
  EXPECT_EQ(gene->WASMGene->name, "template");
  EXPECT_EQ(gene->WASMGene->author, "me");
}

// Packs the same input twice: the files must differ, yet hold the same manifest and module. The
// layout is checked by offset on the raw payload, so a mistake shared by writer and reader would
// still show.
TEST_F(GeneContainer, WritesTheLayoutAndAFreshKeyEachTime) {
  const Bytes module = Module(1000);
  const std::string manifest = Write(
      "manifest.json",
      R"({"name":"n","version":"1","inputfilename":"a","outputfilename":"b","extra":{"x":1}})");
  const std::string wasm = Write("m.wasm", module);
  ASSERT_TRUE(MakeGene(manifest, wasm, Path("a.orlune.gene")).ok());
  ASSERT_TRUE(MakeGene(manifest, wasm, Path("b.orlune.gene")).ok());
  const Bytes a = Read(Path("a.orlune.gene"));
  const Bytes b = Read(Path("b.orlune.gene"));
  // Equal files would need the same key length and the same key, at least five bytes, to be drawn
  // twice.
  EXPECT_NE(a, b);

  for (const Bytes& file : {a, b}) {
    const std::uint8_t k = file.at(0);
    EXPECT_GE(k, 5);
    EXPECT_LE(k, 250);
    const Bytes payload = RawPayload(file);
    // Covers the filler length, k filler bytes and the two manifest length bytes, so the indexing
    // below stays in range.
    ASSERT_GT(payload.size(), 3u + k);
    EXPECT_EQ(payload[0], k) << "the filler is as long as the key";
    // With k = 5 the length is in bytes 6 and 7 and the JSON starts at byte 8. The 43 bytes
    // expected below are stored as 0x00 0x2B.
    const std::size_t m = payload[1 + k] << 8 | payload[2 + k];
    const std::string json(payload.begin() + 3 + k, payload.begin() + 3 + k + m);
    // The empty user and expiry are left out, but "third_party" is written even with nothing in
    // it.
    EXPECT_EQ(json, R"({"name":"n","version":"1","third_party":{}})");
    EXPECT_EQ(Bytes(payload.begin() + 3 + k + m, payload.end()), module);
  }
  auto ua = UnpackGene(Path("a.orlune.gene"));
  auto ub = UnpackGene(Path("b.orlune.gene"));
  ASSERT_TRUE(ua.ok() && ub.ok());
  EXPECT_EQ(ua->Manifest, ub->Manifest);
  EXPECT_EQ(ua->WasmData, ub->WasmData);
}

// A container written by an earlier build must keep reading the same way.
TEST_F(GeneContainer, ReadsAStoredContainer) {
  const char* testdata = std::getenv("ORLUNE_CONTAINER_TESTDATA");
  // Unlike the template gene, this data is required: an unset variable fails the test instead of
  // skipping it.
  ASSERT_NE(testdata, nullptr);
  auto gene = UnpackGene(std::string(testdata) + "/minimal.orlune.gene");
  ASSERT_TRUE(gene.ok()) << gene.error().message();
  GeneManifest want;
  want.Name = "minimal";
  want.User = "orlune";
  want.DataSpace = "minimal-space";
  want.Version = "1.0.0";
  EXPECT_EQ(gene->Manifest, want);
  // Just the 8-byte WebAssembly header, which is enough for a reader that only asks that the
  // module not be empty.
  EXPECT_EQ(gene->WasmData, Bytes({0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00}));
}

// Each case must fail with its exact message and leave no output file behind, which holds only
// while MakeGene does its checks before it creates the output.
TEST_F(GeneContainer, MakeGeneRefusesBeforeWritingAnything) {
  const std::string good_manifest = Write("good.json", R"({"name":"n","version":"1"})");
  const std::string module = Write("m.wasm", Module(100));
  const std::string missing = Path("missing");
  // Blanks are not valid JSON either, so the expected "file larger" error also shows that the size
  // is checked before parsing.
  const std::string big_manifest = Write("big.json", std::string(kMaxManifestFileBytes + 1, ' '));
  // Well below the 1 MiB limit on the file, but too long for the length field: 51 bytes before the
  // notice, 32767 in it and 3 after make the 32821 in the message.
  const std::string long_manifest =
      Write("long.json", R"({"name":"n","version":"1","third_party":{"notice":")" +
                             std::string(kMaxManifestJSONBytes, 'x') + "\"}}");
  const std::string big_module = Path("big.wasm");
  // truncate extends the file without writing 64 MiB of data; its size alone must cause the
  // refusal.
  ASSERT_EQ(::truncate(Write("big.wasm", "").c_str(), kMaxModuleBytes + 1), 0);
  const std::string no_folder = Path("no/such/folder/out.orlune.gene");

  struct Case {
    const char* label;
    std::string manifest, module, output, error;
  };
  const std::string out = Path("out.orlune.gene");
  // The first two cases name a module that does not exist and still expect the manifest's error,
  // which fixes the order: the manifest's fields are checked before the module is read.
  const std::vector<Case> cases = {
      {"no version", Write("a.json", R"({"name":"n"})"), missing, out,
       "manifest must contain 'name', and 'version' fields"},
      {"empty name", Write("b.json", R"({"name":"","version":"1"})"), missing, out,
       "manifest must contain 'name', and 'version' fields"},
      {"manifest missing", missing, module, out,
       "error reading file " + missing + ": open " + missing + ": No such file or directory"},
      {"manifest not JSON", Write("c.json", "{name:"), module, out,
       "error parsing JSON from " + Path("c.json") + ": invalid JSON"},
      {"manifest field of the wrong kind", Write("d.json", R"({"name":5,"version":"1"})"), module,
       out,
       "error parsing JSON from " + Path("d.json") + ": cannot decode number into field \"name\""},
      {"manifest file too large", big_manifest, module, out,
       "error reading file " + big_manifest + ": file larger than 1048576 bytes"},
      {"module missing", good_manifest, missing, out,
       "error reading gene file " + missing + ": open " + missing + ": No such file or directory"},
      {"module too large", good_manifest, big_module, out,
       "error reading gene file " + big_module + ": file larger than " +
           std::to_string(kMaxModuleBytes) + " bytes"},
      {"manifest JSON over 32767 bytes", long_manifest, module, out,
       "manifest too long: 32821 bytes of JSON, at most 32767"},
      {"output folder missing", good_manifest, module, no_folder,
       "error creating gene output file " + no_folder + ": open " + no_folder +
           ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const base::Status st = MakeGene(c.manifest, c.module, c.output);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.error);
    // The cases share one output path, so a file left by one of them would also fail those after
    // it.
    EXPECT_FALSE(std::filesystem::exists(c.output));
  }
}

// Packing accepts a module of zero bytes; it is the reader that refuses it.
TEST_F(GeneContainer, PacksAnEmptyModuleThatDoesNotRead) {
  const std::string manifest = Write("manifest.json", R"({"name":"n","version":"1"})");
  const std::string out = Path("empty.orlune.gene");
  ASSERT_TRUE(MakeGene(manifest, Write("empty.wasm", ""), out).ok());
  auto gene = ReadGene(out);
  ASSERT_FALSE(gene.ok());
  EXPECT_EQ(gene.error().message(), "empty WASM data");
}

// The cases follow the order of the layout, from the key length to the module, and the start of
// each message tells which step of the reader failed.
TEST_F(GeneContainer, UnpackFailsClearlyOnBrokenFiles) {
  const Bytes key = {7, 1, 200, 3, 99};
  const std::string manifest = R"({"name":"n","version":"1"})";
  const Bytes module = Module(50);
  const Bytes good = Seal(Payload(0, manifest, module));
  // Without its last byte the stream still yields the filler and the manifest, so the error comes
  // only at the module.
  Bytes cut_stream = good;
  cut_stream.pop_back();
  // Bytes that no Brotli stream starts with.
  const Bytes not_brotli = Scrambled(key, {0x7F, 0x7F, 0x7F, 0x7F});

  struct Case {
    const char* label;
    Bytes container;
    std::string error;
  };
  // The lengths are chosen to promise more than follows: key length 10 with 3 bytes, filler length
  // 10 with 3 bytes, manifest length 0x0064 (100) with 2 bytes. As signed 16-bit numbers 0xFFFF is
  // -1 and 0x8000 is -32768.
  const std::vector<Case> cases = {
      {"empty file", {}, "read key length failed: unexpected end of file"},
      {"key length 0", {0, 1, 2, 3}, "invalid key length: 0"},
      {"file ends inside the key", {10, 1, 2, 3}, "read key failed: unexpected end of file"},
      {"nothing after the key", Concat({{5}, key}),
       "read filler length failed: truncated Brotli stream"},
      {"not Brotli", not_brotli, "read filler length failed: corrupt Brotli stream (PADDING_2)"},
      {"Brotli stream cut short", cut_stream, "read WASM data failed: truncated Brotli stream"},
      {"stream ends inside the filler", Seal({10, 1, 2, 3}),
       "read filler failed: unexpected end of stream"},
      {"stream ends before the manifest length", Seal({0}),
       "read manifest length failed: unexpected end of stream"},
      {"stream ends inside the manifest length", Seal({0, 0}),
       "read manifest length failed: unexpected end of stream"},
      {"manifest length -1", Seal({0, 0xFF, 0xFF, '{', '}'}), "invalid manifest length: -1"},
      {"manifest length -32768", Seal({0, 0x80, 0x00}), "invalid manifest length: -32768"},
      {"stream ends inside the manifest", Seal({0, 0x00, 0x64, '{', '}'}),
       "brotliDecoder.Read failed: unexpected end of stream"},
      {"manifest length 0", Seal(Payload(0, "", module)), "decode manifest failed: invalid JSON"},
      {"manifest not JSON", Seal(Payload(0, "nope", module)),
       "decode manifest failed: invalid JSON"},
      {"manifest not an object", Seal(Payload(0, "[1]", module)),
       "decode manifest failed: cannot decode array into a record"},
      {"manifest field of the wrong kind", Seal(Payload(0, R"({"version":1})", module)),
       "decode manifest failed: cannot decode number into field \"version\""},
      {"empty module", Seal(Payload(0, manifest, {})), "empty WASM data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto gene = UnpackGeneBytes(c.container);
    ASSERT_FALSE(gene.ok());
    EXPECT_EQ(gene.error().message(), c.error);
  }
  // The undamaged container must read, or the failures above would prove nothing about the damage.
  auto intact = UnpackGeneBytes(good);
  ASSERT_TRUE(intact.ok()) << intact.error().message();
  EXPECT_EQ(intact->WasmData, module);
}

TEST_F(GeneContainer, UnpackRefusesFilesItShouldNotRead) {
  const std::string missing = Path("missing.orlune.gene");
  const std::string folder = Path("folder.orlune.gene");
  std::filesystem::create_directory(folder);
  const std::string fifo = Path("fifo.orlune.gene");
  // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = Write("huge.orlune.gene", "");
  // One byte over the limit, again without writing the data. The content is all zeros, so the
  // expected message also shows that the size is looked at before the key length.
  ASSERT_EQ(::truncate(huge.c_str(), kMaxContainerBytes + 1), 0);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing,
       "error reading gene file " + missing + ": open " + missing + ": No such file or directory"},
      {folder, "error reading gene file " + folder + ": read " + folder + ": not a regular file"},
      {fifo, "error reading gene file " + fifo + ": read " + fifo + ": not a regular file"},
      {huge, "error reading gene file " + huge + ": file larger than " +
                 std::to_string(kMaxContainerBytes) + " bytes"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    auto gene = ReadGene(path);
    ASSERT_FALSE(gene.ok());
    EXPECT_EQ(gene.error().message(), error);
  }
}

// Cuts a valid container at every length from 0 to one byte short. None of the cuts may pass for a
// complete gene.
TEST_F(GeneContainer, EveryTruncatedContainerFails) {
  const std::string manifest = Write("manifest.json", R"({"name":"n","version":"1"})");
  const std::string out = Path("g.orlune.gene");
  ASSERT_TRUE(MakeGene(manifest, Write("m.wasm", Module(2000)), out).ok());
  const Bytes file = Read(out);
  ASSERT_TRUE(UnpackGeneBytes(file).ok());
  for (std::size_t n = 0; n < file.size(); ++n) {
    auto gene = UnpackGeneBytes(std::span(file).first(n));
    ASSERT_FALSE(gene.ok()) << "cut at " << n;
    const std::string& msg = gene.error().message();
    // With a key of 5 bytes, cuts at 0 to 5 end inside the key part and later ones inside the
    // Brotli stream. The key length changes from run to run, so either ending is accepted.
    // "unexpected end of stream" is not, as it would mean that a cut stream was taken for a
    // finished one.
    EXPECT_TRUE(msg.ends_with("unexpected end of file") || msg.ends_with("truncated Brotli stream"))
        << "cut at " << n << ": " << msg;
  }
}

// A small file that inflates past the cap is stopped there, and a payload of exactly the cap
// still reads.
TEST_F(GeneContainer, StopsDecompressingAtTheCap) {
  const std::string manifest = R"({"name":"n","version":"1"})";
  // Filler length, manifest length and the 26-byte manifest: 29 bytes, with no filler.
  const std::size_t fixed = 1 + 2 + manifest.size();
  // The module fills the payload to exactly one byte over the cap, the smallest overrun there is.
  const Bytes bomb = Seal(Payload(0, manifest, Bytes(kMaxPayloadBytes + 1 - fixed, 0)));
  // Keeps the file far below the container limit, so only the limit on decompressed data can stop
  // it.
  EXPECT_LT(bomb.size(), std::size_t{1} << 20);
  auto gene = UnpackGeneBytes(bomb);
  ASSERT_FALSE(gene.ok());
  EXPECT_EQ(gene.error().message(), "read WASM data failed: decompressed data larger than " +
                                        std::to_string(kMaxPayloadBytes) + " bytes");

  // This payload ends on the cap: the decoder is still asked for one byte more, but finds the end
  // of the stream and produces nothing, so it must not count as an overrun.
  auto at_cap = UnpackGeneBytes(Seal(Payload(0, manifest, Bytes(kMaxPayloadBytes - fixed, 0))));
  ASSERT_TRUE(at_cap.ok()) << at_cap.error().message();
  EXPECT_EQ(at_cap->WasmData.size(), kMaxPayloadBytes - fixed);
}

// The writer always uses a filler as long as its key of 5..250 bytes; the reader takes any
// filler and any non-zero key length.
TEST_F(GeneContainer, ReadsAnyFillerAndKeyLength) {
  const std::string manifest = R"({"name":"n","version":"1"})";
  const Bytes module = Module(64);
  // 1 and 255 are the ends of what a non-zero length byte can hold, 5 and 250 those of the
  // writer's range. Key and filler lengths vary independently, so a reader that took one for the
  // other would fail.
  for (std::size_t key_length : {1, 5, 250, 255}) {
    for (int p : {0, 5, 250, 255}) {
      SCOPED_TRACE("key " + std::to_string(key_length) + ", filler " + std::to_string(p));
      Bytes key(key_length);
      // Starts 17, 48, 79 and wraps at 256. The step is odd, so no value repeats within 255 bytes
      // and a key applied at the wrong offset would give wrong data.
      for (std::size_t i = 0; i < key_length; ++i)
        key[i] = static_cast<std::uint8_t>(i * 31 + 17);
      auto gene =
          UnpackGeneBytes(Seal(Payload(static_cast<std::uint8_t>(p), manifest, module), key));
      ASSERT_TRUE(gene.ok()) << gene.error().message();
      EXPECT_EQ(gene->WasmData, module);
      EXPECT_EQ(gene->Manifest.Name, "n");
    }
  }
}

// Shows that the record keeps the path text exactly as given, and that "dataspace" wins over
// "data_space" unless it is missing or empty.
TEST_F(GeneContainer, ReadGeneTakesThePathAndChoosesTheDataSpace) {
  // The folder must exist, because the path below goes through "sub/..", which the system resolves
  // step by step.
  std::filesystem::create_directory(Path("sub"));
  const Bytes module = Module(10);
  struct Case {
    std::string manifest, data_space;
  };
  const std::vector<Case> cases = {
      {R"({"name":"n","version":"1","dataspace":"a","data_space":"b"})", "a"},
      {R"({"name":"n","version":"1","data_space":"b"})", "b"},
      {R"({"name":"n","version":"1","dataspace":"","data_space":"b"})", "b"},
      {R"({"name":"n","version":"1"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Each case overwrites the same file, so the path stays the same and only the manifest
    // changes.
    Write("sub/g.orlune.gene", Seal(Payload(3, c.manifest, module)));
    // Relative and uncleaned: the record keeps it as given.
    const std::string path =
        std::filesystem::relative(dir_).string() + "/sub/../sub/./g.orlune.gene";
    // Makes sure that the path really is relative; an absolute one would not test what the record
    // keeps.
    ASSERT_NE(path.front(), '/');
    auto gene = ReadGene(path);
    ASSERT_TRUE(gene.ok()) << gene.error().message();
    EXPECT_EQ(gene->WASMGene->file_name, path);
    EXPECT_EQ(gene->WASMGene->data_space, c.data_space);
  }
}

TEST(GeneManifestJson, WritesInFieldOrderAndReadsLeniently) {
  // The values go to the members in declaration order and all strings differ, so two swapped
  // fields would show in the output. "data_space" comes before "dataspace".
  GeneManifest all{"n", "u", "in", "out", "ds1", "ds2", "1", "2030", {true, "note"}};
  EXPECT_EQ(EncodeGeneManifest(all),
            R"({"name":"n","user":"u","inputfilename":"in","outputfilename":"out",)"
            R"("data_space":"ds1","dataspace":"ds2","version":"1","expires":"2030",)"
            R"("third_party":{"uses_third_party_services":true,"notice":"note"}})");
  // Name, version and "third_party" are written even when empty; the other fields, and the two
  // inside "third_party", are left out.
  EXPECT_EQ(EncodeGeneManifest({}), R"({"name":"","version":"","third_party":{}})");

  auto read = DecodeGeneManifest(
      R"({"NAME":"a","name":"b","Version":"2","DATASPACE":"d","third_party":{"Notice":"x"},)"
      R"("unknown":[1,2],"expires":null})");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->Name, "b") << "an exact key wins over one that differs in case";
  EXPECT_EQ(read->Version, "2");
  EXPECT_EQ(read->DataSpace, "d");
  EXPECT_EQ(read->ThirdParty.Notice, "x");
  // A null leaves the field at its default instead of failing as a value of the wrong kind.
  EXPECT_EQ(read->Expires, "");
  // A value of the wrong kind for the nested record fails the whole decode.
  EXPECT_EQ(DecodeGeneManifest(R"({"third_party":"x"})").error().message(),
            "cannot decode string into a record");
}

}  // namespace
}  // namespace genemanager
