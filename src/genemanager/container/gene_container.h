// The gene container file (".orlune.gene"): a gene's manifest and WebAssembly module,
// compressed with Brotli and scrambled with a key drawn for each file.
//
// Layout, numbers big-endian:
//   K (1 byte, 1..255; written 5..250) | key (K bytes, in the clear) | scrambled Brotli stream
// and the stream decompresses to:
//   P (1 byte) | filler (P random bytes) | M (signed 16 bits, 0..32767) | manifest JSON (M bytes)
//   | module (the rest, not empty)
// The scrambling combines each byte of the Brotli stream with the key repeated from key[0].
//
// Everything read from a file is bounded: the container by kMaxContainerBytes, what its stream
// decompresses to by kMaxPayloadBytes, each count and length by the bytes that remain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "genemanager/container/gene_manifest.h"
#include "schemas/wasm_gene.h"

namespace genemanager {

// Gene modules built from AssemblyScript are kilobytes to a few megabytes; 64 MiB leaves room
// for genes that carry data while keeping 20 parallel gene loads within a few GiB.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{64} << 20;
// Brotli grows incompressible data by a few bytes per meta-block, so any payload within the cap
// packs into a file within this one.
inline constexpr std::size_t kMaxContainerBytes = kMaxPayloadBytes + (std::size_t{1} << 20);
// The largest source manifest.json that MakeGene reads.
inline constexpr std::size_t kMaxManifestFileBytes = std::size_t{1} << 20;
// The manifest length field is a signed 16-bit number.
inline constexpr std::size_t kMaxManifestJSONBytes = 32767;
// The payload around the module: filler length, the longest filler, manifest length, the
// longest manifest. A module up to kMaxPayloadBytes less this always fits.
inline constexpr std::size_t kMaxPayloadOverhead = 1 + 255 + 2 + kMaxManifestJSONBytes;
inline constexpr std::size_t kMaxModuleBytes = kMaxPayloadBytes - kMaxPayloadOverhead;

// A gene as read from its file: the input of gene registration.
struct GeneData {
  // FileName, Name, Version, Author and DataSpace set; every other field empty.
  schemas::WASMGenePtr WASMGene;
  std::vector<std::uint8_t> WasmData;
  std::string Version;  // the manifest's "version"; registration does not read it
  std::string Expires;  // the manifest's "expires"; nothing acts on it
};

struct UnpackedGene {
  GeneManifest Manifest;
  std::vector<std::uint8_t> WasmData;
};

// Packs a gene project's manifest.json and compiled module into a container at `output_path`
// (created or truncated, mode 0666 before the umask). The manifest needs a non-empty "name"
// and "version"; "inputfilename", "outputfilename" and unknown keys are not stored. Checks
// that need no output (manifest, sizes) come before the output file is created; a failure
// after that leaves the file written as far as it got.
base::Status MakeGene(const std::string& manifest_path, const std::string& module_path,
                      const std::string& output_path);

// Reads a container back into its manifest and module. Checks the framing only: neither the
// manifest's fields nor the module's header.
base::Result<UnpackedGene> UnpackGene(const std::string& path);
// The same for a container held in memory.
base::Result<UnpackedGene> UnpackGeneBytes(std::span<const std::uint8_t> container);

// UnpackGene, then a new gene record: FileName exactly `path`, Name, Version, Author from
// "user", DataSpace from "dataspace" or else "data_space". Errors are UnpackGene's, unchanged.
base::Result<GeneData> ReadGene(const std::string& path);

}  // namespace genemanager
