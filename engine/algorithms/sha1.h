#pragma once
// SHA-1 (FIPS 180-2).

#include <cstddef>
#include <cstdint>
#include <span>

#include "code_path.h"
#include "md_hash.h"

namespace quvsum {

inline constexpr std::size_t kSha1DigestBytes = 20;

struct Sha1Context : MdContext<5> {};

void Sha1Init(Sha1Context& context);
void Sha1Update(Sha1Context& context, const std::uint8_t* data, std::uint32_t length);
void Sha1Final(Sha1Context& context, std::uint8_t* digest);
void Sha1Transform(Sha1Context& context, const std::uint8_t* block);

// The same with a given block compression, so that tests and benchmarks can run each path.
void Sha1UpdateWith(CompressBlocks compress, Sha1Context& context, const std::uint8_t* data,
                    std::uint32_t length);
void Sha1FinalWith(CompressBlocks compress, Sha1Context& context, std::uint8_t* digest);

// The block compressions, best first, ending in the portable one; and the one this process
// uses, chosen once (code_path.h).
std::span<const CompressPath> Sha1Paths();
const CompressPath& Sha1Path();

void Sha1BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
// With the x86 SHA extensions (SHA, SSSE3, SSE4.1); in sha1_x86.cpp.
void Sha1BlocksX86(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// "sha1string": 40 digits and a NUL at the start of text2.
void Sha1String(const void* text1, void* text2, std::int32_t number);

}  // namespace quvsum
