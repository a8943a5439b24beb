/*
 * Detects processor features once per process with CPUID, and counts each one only when XGETBV
 * shows the operating system saves the register state it needs. It also reads the
 * QUVSUM_FORCE_PORTABLE knob once. Both results are cached in function-local statics; on other
 * architectures every feature is false.
 */
#include "cpu_features.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quvsum {
namespace {

#if defined(__x86_64__)

// XCR0 bits: the register state the OS saves and restores on a context switch.
constexpr std::uint64_t kXmmState = 1u << 1;
constexpr std::uint64_t kYmmState = 1u << 2;
// AVX-512 needs all three bits: the mask registers, the upper halves of ZMM0-15, and ZMM16-31.
constexpr std::uint64_t kZmmState =
    (1u << 5) | (1u << 6) | (1u << 7);  // mask, ZMM0-15 high, ZMM16-31

std::uint64_t EnabledStateBits() {
  std::uint32_t low = 0, high = 0;
  // Reads XCR0 (ECX 0); this is only legal when OSXSAVE is set, hence the guard below.
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return std::uint64_t{high} << 32 | low;
}

CpuFeatures Detect() {
  CpuFeatures cpu;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Without leaf 7, every feature stays false, including those from leaf 1.
  if (__get_cpuid_max(0, nullptr) < 7) return cpu;

  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const std::uint64_t state = osxsave ? EnabledStateBits() : 0;
  // Without OSXSAVE there is no XCR0 to ask, so only the SSE state is assumed and AVX stays off.
  const bool xmm = !osxsave || (state & kXmmState) != 0;  // SSE state is always on in 64-bit mode
  const bool ymm = osxsave && (state & (kXmmState | kYmmState)) == (kXmmState | kYmmState);
  const bool zmm = ymm && (state & kZmmState) == kZmmState;
  const bool avx = ymm && (ecx & bit_AVX) != 0;

  cpu.avx = avx;
  cpu.ssse3 = xmm && (ecx & bit_SSSE3) != 0;
  cpu.sse41 = xmm && (ecx & bit_SSE4_1) != 0;
  cpu.pclmul = xmm && (ecx & bit_PCLMUL) != 0;

  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  cpu.sha = xmm && (ebx & bit_SHA) != 0;
  cpu.avx2 = avx && (ebx & bit_AVX2) != 0;
  // Set only with the ZMM state, AVX2, and all of F, BW and VL present together.
  cpu.avx512bw = zmm && cpu.avx2 && (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0 &&
                 (ebx & bit_AVX512VL) != 0;
  cpu.avx512vnni = cpu.avx512bw && (ecx & bit_AVX512VNNI) != 0;
  cpu.vpclmulqdq = avx && (ecx & bit_VPCLMULQDQ) != 0;
  return cpu;
}

#else

CpuFeatures Detect() {
  return {};
}

#endif

}  // namespace

const CpuFeatures& HostCpu() {
  static const CpuFeatures cpu = Detect();
  return cpu;
}

bool PortableForced() {
  static const bool forced = [] {
    // Only the exact text "1" counts; "true" or "01" leave the fast paths on.
    const char* value = ::secure_getenv("QUVSUM_FORCE_PORTABLE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return forced;
}

}  // namespace quvsum
