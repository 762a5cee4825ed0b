// The field texts of the data items. Reals are rounded on a 16-significant-
// digit decimal form of the value, not on its binary value, and print without
// a digit before the point when their integer part is zero.

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "report/fixed_format.h"
#include "report/format_fault.h"

namespace pellucida {

namespace {

constexpr int kSignificantDigits = 16;

// Enough for every significant digit of any double in scientific notation:
// at most 767 digits, the point and an exponent such as "e-324".
constexpr int kExactDigitsBufferSize = 800;
constexpr int kExactPrecision = 766;

// |v| = 0.digits x 10^exponent, with at most 16 digits; "0" and exponent 0
// for zero. Digits past `length` count as zeros.
struct DecimalForm {
  std::array<char, kSignificantDigits> digits{};
  int length = 0;
  int exponent = 0;

  char digit(int position) const {
    return position >= 0 && position < length ? digits.at(static_cast<std::size_t>(position)) : '0';
  }
  bool isZero() const {
    for (int i = 0; i < length; ++i) {
      if (digit(i) != '0') return false;
    }
    return true;
  }
  void dropTrailingZeros() {
    while (length > 1 && digit(length - 1) == '0') --length;
  }
};

// Adds one in the last of the `length` digits. Returns true when the carry
// runs out of the first digit, in which case the digits become "1".
bool incrementLast(DecimalForm& form) {
  for (int i = form.length - 1; i >= 0; --i) {
    char& d = form.digits.at(static_cast<std::size_t>(i));
    if (d != '9') {
      ++d;
      return false;
    }
    d = '0';
  }
  form.digits.at(0) = '1';
  form.length = 1;
  ++form.exponent;
  return true;
}

// The 16 significant digits of a finite |value|, the 16th rounded from all
// the digits after it, a tie rounding up. The exact decimal expansion is used
// because a shorter correctly rounded one breaks ties to even (2^-24 ends in
// ...0625 and must become ...063).
DecimalForm decimalForm(double value) {
  DecimalForm form;
  value = std::fabs(value);
  if (value == 0.0) {
    form.digits.at(0) = '0';
    form.length = 1;
    form.exponent = 0;
    return form;
  }
  std::array<char, kExactDigitsBufferSize> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::scientific, kExactPrecision);
  if (result.ec != std::errc()) layoutFault("a real value could not be converted to digits", "");
  // buffer: d.ddd...e±xx
  form.digits.at(0) = buffer.at(0);
  for (int i = 1; i < kSignificantDigits; ++i) {
    form.digits.at(static_cast<std::size_t>(i)) = buffer.at(static_cast<std::size_t>(i + 1));
  }
  form.length = kSignificantDigits;
  const char following = buffer.at(kSignificantDigits + 1);
  const char* exponentText = result.ptr;
  while (exponentText > buffer.data() && exponentText[-1] != 'e') --exponentText;
  if (*exponentText == '+') ++exponentText;
  int exponent = 0;
  const auto parsed = std::from_chars(exponentText, result.ptr, exponent);
  if (parsed.ec != std::errc()) layoutFault("a real value's exponent could not be read", "");
  form.exponent = exponent + 1;
  if (following >= '5') incrementLast(form);
  form.dropTrailingZeros();
  return form;
}

// Keeps n digits (n >= 0), rounding on digit n+1. Returns true when the
// rounding carried into a new leading digit (the exponent has grown by one).
bool keepDigits(DecimalForm& form, int n) {
  if (n >= form.length) return false;
  const bool roundUp = form.digit(n) >= '5';
  form.length = n;
  if (!roundUp) return false;
  if (n == 0) {
    form.digits.at(0) = '1';
    form.length = 1;
    ++form.exponent;
    return true;
  }
  return incrementLast(form);
}

std::string asterisks(int width) {
  if (width < 1) layoutFault("a field width must be at least 1", "");
  return std::string(static_cast<std::size_t>(width), '*');
}

std::string fitField(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width) return asterisks(width);
  return std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text;
}

// The fixed form with d decimals of a value already reduced to `form`. For
// the G item a carry into a new leading digit widens the integer part but
// keeps the number of digits printed.
std::string fixedText(bool negative, DecimalForm form, int d, bool keepDigitCount) {
  int f = form.isZero() ? 0 : form.exponent;
  int n = d + f;
  if (f < -d) {
    f = -d;
    n = 0;
    negative = false;
  } else {
    if (keepDigits(form, n)) {
      ++f;
      if (!keepDigitCount) ++n;
    }
    if (form.isZero()) negative = false;
  }
  std::string text;
  if (negative) text += '-';
  if (f == 0 && n == 0) text += '0';
  for (int i = 0; i < f; ++i) text += form.digit(i);
  text += '.';
  if (f < 0) {
    text.append(static_cast<std::size_t>(-f), '0');
    for (int i = 0; i < n; ++i) text += form.digit(i);
  } else {
    for (int i = f; i < n; ++i) text += form.digit(i);
  }
  return text;
}

}  // namespace

std::string renderInteger(std::int32_t value, int width) {
  std::array<char, 16> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return fitField(std::string(buffer.data(), result.ptr), width);
}

std::string renderFixed(double value, int width, int decimals) {
  if (!std::isfinite(value)) return asterisks(width);
  return fitField(fixedText(value < 0.0, decimalForm(value), decimals, false), width);
}

std::string renderGeneral(double value, int width, int decimals) {
  if (!std::isfinite(value)) return asterisks(width);
  const bool negative = value < 0.0;
  DecimalForm form = decimalForm(value);
  const int e = form.isZero() ? 0 : form.exponent;
  if (e >= 0 && e <= decimals) {
    return fitField(fixedText(negative, form, decimals - e, true) + "    ", width);
  }
  keepDigits(form, decimals);
  std::string text;
  if (negative) text += '-';
  if (decimals == 0) text += '0';
  text += '.';
  for (int i = 0; i < decimals; ++i) text += form.digit(i);
  const int exponent = form.exponent;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 100) text += 'E';
  text += exponent < 0 ? '-' : '+';
  if (magnitude >= 100) text += static_cast<char>('0' + magnitude / 100);
  text += static_cast<char>('0' + magnitude / 10 % 10);
  text += static_cast<char>('0' + magnitude % 10);
  return fitField(text, width);
}

std::string renderText(std::string_view text, int width) {
  if (width < 0) layoutFault("a text width cannot be negative", text);
  const auto w = static_cast<std::size_t>(width);
  std::string field;
  if (width != 0 && w > text.size()) field.assign(w - text.size(), ' ');
  field.append(width == 0 ? text : text.substr(0, w));
  return field;
}

}  // namespace pellucida
