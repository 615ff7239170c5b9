// Argon2id on the reference library, which runs its lanes on threads of its own.
#include <argon2.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/crypto/crypto.h"

namespace platform::crypto {

base::Result<SecretBytes> Argon2id(ByteView password, ByteView salt, const Argon2Params& params) {
  constexpr std::size_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (password.size() > kMax32 || salt.size() > kMax32 || params.length > kMax32)
    return base::Error("Argon2id input too long");
  if (salt.size() < 8) return base::Error("Argon2id salt shorter than 8 bytes");
  if (params.lanes == 0 || params.threads == 0 || params.passes == 0)
    return base::Error("Argon2id needs a lane, a thread and a pass");
  if (params.memory_kib / 8 < params.lanes)
    return base::Error("Argon2id memory below eight KiB per lane");
  SecretBytes out(params.length);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // Read only: ARGON2_FLAG_CLEAR_PASSWORD, the one flag that writes to it, is not set.
  ctx.pwd = const_cast<std::uint8_t*>(password.data());
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.passes;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.lanes;
  ctx.threads = params.threads;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (const int rc = argon2_ctx(&ctx, Argon2_id); rc != ARGON2_OK)
    return base::Error(std::string("Argon2id failed: ") + argon2_error_message(rc));
  return out;
}

std::chrono::nanoseconds EstimateArgon2id(const Argon2Params& params) {
  // Argon2 fills and mixes its memory once per pass: the time grows with
  // passes times memory, whatever the password.
  constexpr std::uint32_t kProbeKiB = 8192;
  static const double kNanosPerKiBPass = [] {
    const std::uint8_t salt[8] = {};
    const auto start = std::chrono::steady_clock::now();
    (void)Argon2id({}, salt, {.passes = 1, .memory_kib = kProbeKiB});
    const auto took = std::chrono::steady_clock::now() - start;
    return std::max(1.0, static_cast<double>(took.count()) / kProbeKiB);
  }();
  const double nanos = kNanosPerKiBPass * params.memory_kib * params.passes;
  constexpr double kMax = static_cast<double>(std::chrono::nanoseconds::max().count());
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(nanos, kMax / 2)));
}

}  // namespace platform::crypto
