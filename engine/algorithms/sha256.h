#pragma once
// SHA-256 (FIPS 180-2).

#include <cstddef>
#include <cstdint>
#include <span>

#include "code_path.h"
#include "md_hash.h"

namespace quvsum {

inline constexpr std::size_t kSha256DigestBytes = 32;

struct Sha256Context : MdContext<8> {};

void Sha256Init(Sha256Context& context);
void Sha256Update(Sha256Context& context, const std::uint8_t* data, std::uint32_t length);
void Sha256Final(Sha256Context& context, std::uint8_t* digest);
void Sha256Transform(Sha256Context& context, const std::uint8_t* block);

// The same with a given block compression, so that tests and benchmarks can run each path.
void Sha256UpdateWith(CompressBlocks compress, Sha256Context& context, const std::uint8_t* data,
                      std::uint32_t length);
void Sha256FinalWith(CompressBlocks compress, Sha256Context& context, std::uint8_t* digest);

// The block compressions, best first, ending in the portable one; and the one this process
// uses, chosen once (code_path.h).
std::span<const CompressPath> Sha256Paths();
const CompressPath& Sha256Path();

void Sha256BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
// With the x86 SHA extensions (SHA, SSSE3, SSE4.1); in sha256_x86.cpp.
void Sha256BlocksX86(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// "sha256string": 64 digits and a NUL at the start of text2.
void Sha256String(const void* text1, void* text2, std::int32_t number);

}  // namespace quvsum
