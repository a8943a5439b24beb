#pragma once
// SHA-256 (FIPS 180-2).

#include <cstddef>
#include <cstdint>

#include "md_hash.h"

namespace quvsum {

inline constexpr std::size_t kSha256DigestBytes = 32;

struct Sha256Context : MdContext<8> {};

void Sha256Init(Sha256Context& context);
void Sha256Update(Sha256Context& context, const std::uint8_t* data, std::uint32_t length);
void Sha256Final(Sha256Context& context, std::uint8_t* digest);
void Sha256Transform(Sha256Context& context, const std::uint8_t* block);

// The portable block compression; the seam beside which faster variants can sit.
void Sha256BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// "sha256string": 64 digits and a NUL at the start of text2.
void Sha256String(const void* text1, void* text2, std::int32_t number);

}  // namespace quvsum
