// The layout of a .SYS data file, written once for its reader, its writer
// and the conversion tools: the blocks that carry the logical records, and
// what the header, comment, name and case records hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "program_limits.h"

namespace pellucida {

// Blocks. The file opens with its mark; every block has a length byte
// before and after its data; the end mark stands where the next block's
// leading length byte would.
inline constexpr std::uint8_t kSysFileMark = 0x4B;
inline constexpr std::uint8_t kSysFullBlock = 0x81;  // 128 data bytes, and the record goes on
inline constexpr std::uint8_t kSysEndMark = 0x82;
inline constexpr std::size_t kSysBlockLength = 128;  // data bytes of a full block, the most a last one holds
// The DOS end-of-file mark, which copies and transfers may add after the
// end mark (as may NULs): padding, not data.
inline constexpr std::uint8_t kSysEndOfFilePadding = 0x1A;

// Header records: three 16-bit integers (variable count, file type,
// precision). A precision of 0 or less announces a comment block; 2 means
// 8-byte values, anything else 4-byte values.
inline constexpr std::int16_t kSysRectangularFile = 1;
inline constexpr std::int16_t kSysFourBytePrecision = 1;
inline constexpr std::int16_t kSysEightBytePrecision = 2;
constexpr bool hasCommentBlock(std::int16_t precision) { return precision <= 0; }
constexpr bool hasEightByteValues(std::int16_t precision) { return precision == kSysEightBytePrecision; }

// Comment records: the first 72 bytes count; the record that begins with
// the end mark is the last of the block.
inline constexpr int kSysCommentLength = 72;
inline constexpr char kSysCommentEnd = '$';

// The missing value as 4-byte files store it: the float nearest to it
// (bytes CE 97 40 FB in file order).
inline constexpr std::uint32_t kSysMissingFloatBits = 0xFB4097CEu;

// A 12-character name in the column layout of the data file: the base name
// ends in column 8; column 9 onward holds a subscript such as (3) or (12),
// or the '$' of a character variable. Character values take 12 bytes too.
using VariableName = std::array<char, kWordLength>;

inline constexpr std::size_t kSysBaseNameEnd = kMaxBaseNameLength;  // index of column 9
inline constexpr char kCharacterMark = '$';

inline std::string_view nameText(const VariableName& name) { return {name.data(), name.size()}; }

constexpr bool namesCharacterVariable(const VariableName& name) { return name[kSysBaseNameEnd] == kCharacterMark; }

}  // namespace pellucida
