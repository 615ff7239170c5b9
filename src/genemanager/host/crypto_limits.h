// The size limits of the cryptography functions, each inclusive. Every one is
// checked before the buffer it bounds is made.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/crypto/crypto.h"

namespace genemanager::host {

inline constexpr std::uint32_t kMaxRandomBytes = 65536;
inline constexpr std::uint32_t kMaxPbkdf2Iterations = 1'000'000;
// PBKDF2 and Argon2id keys and HKDF output.
inline constexpr std::uint32_t kMaxDerivedKeyBytes = 1024;
// Argon2id memory above this many KiB (256 MiB) is lowered to it.
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 262144;
inline constexpr std::uint32_t kDefaultArgon2MemoryKiB = 47104;
// The derivation takes the lane count as one byte.
inline constexpr std::uint32_t kMaxArgon2Lanes = 255;

// The Argon2id settings a gene's four numbers stand for, after the defaults
// and bounds: 0 passes are 1, 0 KiB are 47104 and more than 262144 KiB are
// 262144, 0 lanes are 1 and more than 255 are 255, a key length of 0 is 32 and
// one above 1024 fails. Memory below the eight KiB per lane that the standard
// requires is raised to that minimum; the lanes run on at most as many threads
// as the machine has, which does not change the key.
std::optional<platform::crypto::Argon2Params> Argon2Settings(std::uint32_t time_cost,
                                                             std::uint32_t memory_cost,
                                                             std::uint32_t parallelism,
                                                             std::uint32_t key_len);

}  // namespace genemanager::host
