#pragma once
// What the processor offers and the operating system has enabled, detected once per process,
// and the knob that forces the portable code: QUVSUM_FORCE_PORTABLE=1 in the environment.

namespace quvsum {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool pclmul = false;
  bool sha = false;  // SHA-1 and SHA-256 instructions (XMM state)
  bool avx = false;  // with the YMM state enabled by the OS
  bool avx2 = false;
  bool avx512bw = false;    // AVX-512 F, BW and VL, with the ZMM and mask state enabled
  bool avx512vnni = false;  // and VNNI on top of that
  bool vpclmulqdq = false;  // with the YMM state enabled
};

// Detected on first use; the same for the whole process.
const CpuFeatures& HostCpu();

// True when QUVSUM_FORCE_PORTABLE was 1 on first use. The engine reads it when it is loaded,
// before any worker thread exists.
bool PortableForced();

}  // namespace quvsum
