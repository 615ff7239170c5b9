// libFuzzer entry for the container reader. The first input byte picks what the rest is:
//   odd:  a whole container file, as a gene folder may hold it;
//   even: a decompressed payload, sealed here with a fixed key, so that the fuzzer reaches the
//         payload reader without having to find valid Brotli streams itself.
// Every input must end in a value or an error, within the caps, without a fault.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "genemanager/container/brotli_stream.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/container/key_stream.h"

namespace {

std::vector<std::uint8_t> Seal(std::span<const std::uint8_t> payload) {
  static constexpr std::array<std::uint8_t, 5> kKey = {0x5A, 0x01, 0xFF, 0x80, 0x33};
  std::vector<std::uint8_t> out = {kKey.size()};
  out.insert(out.end(), kKey.begin(), kKey.end());
  genemanager::KeyStream keys(kKey);
  genemanager::XorWriter scrambler(keys, [&out](std::span<const std::uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
    return base::Ok();
  });
  genemanager::BrotliWriter encoder(
      [&scrambler](std::span<const std::uint8_t> b) { return scrambler.Write(b); }, 0);
  if (!encoder.Write(payload).ok() || !encoder.Close().ok()) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  auto gene = (data[0] & 1) != 0 ? genemanager::UnpackGeneBytes(rest)
                                 : genemanager::UnpackGeneBytes(Seal(rest));
  if (gene.ok()) {
    if (gene->WasmData.empty() || gene->WasmData.size() > genemanager::kMaxPayloadBytes) {
      std::abort();
    }
    (void)genemanager::EncodeGeneManifest(gene->Manifest);
  }
  return 0;
}
