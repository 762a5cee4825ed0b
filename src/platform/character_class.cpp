#include "platform/character_class.h"

#include <cstddef>

namespace pellucida {

namespace {

constexpr bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the valid UTF-8 character that begins at `at`, or 0: the
// well-formed sequences of the Unicode standard, so that no overlong form,
// surrogate or code point beyond U+10FFFF counts as one.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char secondLeast = 0x80;
  unsigned char secondMost = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLeast = 0xA0;
    if (lead == 0xED) secondMost = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLeast = 0x90;
    if (lead == 0xF4) secondMost = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length || byte(1) < secondLeast || byte(1) > secondMost) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!isContinuation(byte(k))) return 0;
  }
  return length;
}

}  // namespace

std::string withControlsShown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      shown.push_back(isControlByte(c) ? '?' : c);
      ++at;
      continue;
    }
    const std::size_t length = characterLength(text, at);
    if (length == 0) {
      shown.push_back(byte <= 0x9F ? '?' : c);
      ++at;
    } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      shown.append(2, '?');
      at += 2;
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

}  // namespace pellucida
