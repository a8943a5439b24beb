// CRC-32 and Adler-32 through ISA-L, which picks its own kernel for the CPU (folding with
// PCLMULQDQ or VPCLMULQDQ for the CRC, AVX2 or SSE sums for Adler-32). crc32_gzip_refl is the
// reflected CRC-32 of zlib with the same inversions at both ends, and isal_adler32 keeps s1
// and s2 where zlib does, so both chain on zlib's running values unchanged.

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "checksum32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quvsum {

namespace {

constexpr std::uint32_t kAdlerModulus = 65521;

#if defined(__x86_64__)
__attribute__((target("avx"))) void ZeroUpperVectorState() {
  _mm256_zeroupper();
}
#endif

// ISA-L's AVX2 and AVX-512 kernels return with the upper halves of the vector registers still
// in use (no VZEROUPPER). Code in the legacy SSE encoding that runs next pays for it on every
// instruction, and the SHA extensions have no other encoding: SHA-256 after a CRC ran at 0.93
// instead of 1.59 GB/s here. So the state is cleared after each call, where AVX exists.
std::uint32_t AfterIsal(std::uint32_t result) {
#if defined(__x86_64__)
  if (HostCpu().avx) ZeroUpperVectorState();
#endif
  return result;
}

}  // namespace

std::uint32_t Crc32Isal(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  return AfterIsal(crc32_gzip_refl(value, data, length));
}

std::uint32_t Adler32Isal(std::uint32_t value, const std::uint8_t* data, std::uint32_t length) {
  // A value whose sums are out of range is not one that a run produces; zlib reduces such a
  // value in ways of its own, so it goes to zlib and the result stays zlib's bit for bit.
  if ((value & 0xFFFF) >= kAdlerModulus || (value >> 16) >= kAdlerModulus) {
    return Adler32Zlib(value, data, length);
  }
  return AfterIsal(isal_adler32(value, data, length));
}

}  // namespace quvsum
