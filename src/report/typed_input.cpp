// Reading what the user typed: a number with (BN, F10.0), a line with (A).
#include "report/typed_input.h"

#include <array>
#include <charconv>
#include <system_error>

#include "platform/character_class.h"

namespace pellucida {

namespace {

constexpr int kMaxSignificantDigits = 18;  // later digits are ignored
constexpr int kExponentCap = 100000;       // far beyond any double; keeps the sum in range

bool isSign(char c) { return c == '+' || c == '-'; }

}  // namespace

std::optional<double> readNumber(std::string_view field) {
  // Blanks and tabs are dropped; a comma ends the field early.
  std::array<char, kNumberFieldWidth> kept{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < field.size() && i < kept.size(); ++i) {
    const char c = field[i];
    if (c == ' ' || c == '\t') continue;
    if (c == ',') break;
    kept.at(length++) = c;
  }
  std::size_t pos = 0;
  auto peek = [&]() { return pos < length ? kept.at(pos) : '\0'; };

  bool negative = false;
  if (isSign(peek())) negative = kept.at(pos++) == '-';

  // The mantissa: its significant digits and the power of ten that scales them.
  std::array<char, kMaxSignificantDigits> significant{};
  int significantCount = 0;
  int mantissaDigits = 0;
  int scale = 0;
  bool seenPoint = false;
  for (;;) {
    const char c = peek();
    if (c == '.') {
      if (seenPoint) return std::nullopt;
      seenPoint = true;
    } else if (isDigit(c)) {
      ++mantissaDigits;
      if (significantCount == 0 && c == '0') {
        if (seenPoint) --scale;
      } else if (significantCount < kMaxSignificantDigits) {
        significant.at(static_cast<std::size_t>(significantCount++)) = c;
        if (seenPoint) --scale;
      } else if (!seenPoint) {
        ++scale;
      }
    } else {
      break;
    }
    ++pos;
  }

  // The exponent: E or D with an optional sign, or a sign alone, then digits.
  int exponent = 0;
  bool hasExponent = false;
  if (pos < length) {
    hasExponent = true;
    bool exponentNegative = false;
    const char c = kept.at(pos);
    if (c == 'E' || c == 'D') {
      ++pos;
      if (isSign(peek())) exponentNegative = kept.at(pos++) == '-';
    } else if (isSign(c)) {
      exponentNegative = c == '-';
      ++pos;
    } else {
      return std::nullopt;
    }
    if (!isDigit(peek())) return std::nullopt;
    while (isDigit(peek())) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (kept.at(pos) - '0');
      ++pos;
    }
    if (pos != length) return std::nullopt;
    if (exponentNegative) exponent = -exponent;
  }

  if (mantissaDigits == 0) {
    // A sign or a point with no digits reads as zero; an exponent needs a mantissa.
    if (hasExponent) return std::nullopt;
    return 0.0;
  }
  if (significantCount == 0) return negative ? -0.0 : 0.0;

  const int power = scale + exponent;
  std::array<char, kMaxSignificantDigits + 16> text{};
  std::size_t textLength = 0;
  for (int i = 0; i < significantCount; ++i) text.at(textLength++) = significant.at(static_cast<std::size_t>(i));
  text.at(textLength++) = 'e';
  const auto written = std::to_chars(text.data() + textLength, text.data() + text.size(), power);
  double value = 0.0;
  const auto parsed = std::from_chars(text.data(), written.ptr, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Too large fails; too small to represent reads as zero.
    if (power + significantCount > 0) return std::nullopt;
    value = 0.0;
  } else if (parsed.ec != std::errc() || parsed.ptr != written.ptr) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::string> readText(LineSource& source, int length) {
  std::optional<std::string> line = source.readLine();
  if (!line) return std::nullopt;
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
  line->resize(size, ' ');
  return line;
}

}  // namespace pellucida
