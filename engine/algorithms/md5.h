#pragma once
// MD5 (RFC 1321) and its 32-bit form MD5_32, the first eight digits of the MD5 text.

#include <cstddef>
#include <cstdint>
#include <span>

#include "code_path.h"
#include "md_hash.h"

namespace quvsum {

inline constexpr std::size_t kMd5DigestBytes = 16;

struct Md5Context : MdContext<4> {};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const std::uint8_t* data, std::uint32_t length);
void Md5Final(Md5Context& context, std::uint8_t* digest);
void Md5Transform(Md5Context& context, const std::uint8_t* block);

// The same with a given block compression, so that tests and benchmarks can run each path.
void Md5UpdateWith(CompressBlocks compress, Md5Context& context, const std::uint8_t* data,
                   std::uint32_t length);
void Md5FinalWith(CompressBlocks compress, Md5Context& context, std::uint8_t* digest);

// The block compressions, best first, ending in the portable one; and the one this process
// uses, chosen once (code_path.h).
std::span<const CompressPath> Md5Paths();
const CompressPath& Md5Path();

// The portable block compression: the RFC's steps written out, one dependency chain.
void Md5BlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// "md5string": 32 digits and a NUL at the start of text2.
void Md5String(const void* text1, void* text2, std::int32_t number);
// "md532string": 8 digits followed by two zero bytes at the start of text2.
void Md532String(const void* text1, void* text2, std::int32_t number);

// Writes the MD5_32 form of an MD5 text: its first 8 characters, then `zeros` - 8 zero
// bytes, over the first `zeros` bytes of `out`.
void WriteMd532Text(const char* md5Text, void* out, std::size_t zeros);

}  // namespace quvsum
