// Reading a container. Every count and length comes from the file, so each is checked against
// what remains before it is used, and decompression stops at kMaxPayloadBytes.
#include <array>
#include <string_view>

#include "genemanager/container/bounded_file.h"
#include "genemanager/container/brotli_stream.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/container/key_stream.h"

namespace genemanager {

// Undoes MakeGene step by step: the plain key length and key come first, then everything else is
// drawn from one decompressing stream, whose reads must follow the order of writing.
base::Result<UnpackedGene> UnpackGeneBytes(std::span<const std::uint8_t> container) {
  if (container.empty()) return base::Error("read key length failed: unexpected end of file");
  const std::size_t k = container[0];
  if (k == 0) return base::Error("invalid key length: 0");
  // The container is not empty here, so the subtraction cannot wrap below zero. A key length of 5
  // needs at least 6 bytes.
  if (container.size() - 1 < k) return base::Error("read key failed: unexpected end of file");
  KeyStream keys(container.subspan(1, k));
  // The reader refers to `keys`, which therefore has to live as long as `stream`.
  BrotliReader stream(XorReader(keys, container.subspan(1 + k)), kMaxPayloadBytes);

  std::array<std::uint8_t, 255> filler{};
  std::uint8_t p = 0;
  TRY_WRAP("read filler length failed", stream.ReadFull({&p, 1}));
  // The filler's content is not used, but it must be read to reach the manifest length. Its length
  // is one byte, so 255 bytes of room are enough.
  TRY_WRAP("read filler failed", stream.ReadFull({filler.data(), p}));

  std::array<std::uint8_t, 2> length{};
  TRY_WRAP("read manifest length failed", stream.ReadFull(length));
  // The bytes 1 and 44 give 300, while 128 and 0 give -32768 and are refused below. The JSON
  // buffer thus stays at 32767 bytes or less.
  const auto m = static_cast<std::int16_t>(static_cast<std::uint16_t>(length[0] << 8 | length[1]));
  if (m < 0) return base::Error("invalid manifest length: " + std::to_string(m));
  std::string json(static_cast<std::size_t>(m), '\0');
  TRY_WRAP("brotliDecoder.Read failed",
           stream.ReadFull({reinterpret_cast<std::uint8_t*>(json.data()), json.size()}));
  UnpackedGene gene;
  gene.Manifest = TRY_WRAP("decode manifest failed", DecodeGeneManifest(json));

  // The module has no length field; it is whatever remains in the stream after the manifest.
  gene.WasmData = TRY_WRAP("read WASM data failed", stream.ReadAll());
  if (gene.WasmData.empty()) return base::Error("empty WASM data");
  return gene;
}

base::Result<UnpackedGene> UnpackGene(const std::string& path) {
  auto container = ReadFileAtMost(path, kMaxContainerBytes);
  if (!container.ok()) {
    return base::Error::Wrap("error reading gene file " + path, std::move(container).error());
  }
  return UnpackGeneBytes(*container);
}

base::Result<GeneData> ReadGene(const std::string& path) {
  UnpackedGene unpacked = TRY(UnpackGene(path));
  GeneManifest& m = unpacked.Manifest;
  auto gene = std::make_shared<schemas::WASMGene>();
  gene->file_name = path;
  gene->name = m.Name;
  gene->version = m.Version;
  gene->author = m.User;
  gene->data_space = !m.DataSpace.empty() ? m.DataSpace : m.Data_Space;
  GeneData data;
  data.WASMGene = std::move(gene);
  // Moving the module out spares a copy and leaves the manifest, which `m` still refers to,
  // intact.
  data.WasmData = std::move(unpacked.WasmData);
  data.Version = m.Version;
  data.Expires = m.Expires;
  return data;
}

}  // namespace genemanager
