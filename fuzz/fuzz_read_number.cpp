// readNumber over arbitrary fields, and the rendering of what it reads and
// of arbitrary bit patterns in the F and G items the program prints with.
//
// Checks: a number read is finite; only the first 10 characters count; a
// field reads the same with blanks and tabs taken out (they are skipped);
// every rendered field is exactly its width, is all asterisks when the
// value is not finite, and otherwise holds only what a number is made of.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "report/fixed_format.h"
#include "report/typed_input.h"

namespace pellucida::fuzzing {
namespace {

struct Item {
  char kind;  // 'F' or 'G'
  int width;
  int decimals;
};

// The real items the program prints with, and a few extreme ones.
constexpr std::array<Item, 12> kItems = {{{'F', 4, 1},
                                          {'F', 5, 1},
                                          {'F', 6, 4},
                                          {'F', 8, 6},
                                          {'F', 10, 4},
                                          {'F', 10, 6},
                                          {'F', 11, 4},
                                          {'F', 12, 4},
                                          {'F', 60, 30},
                                          {'G', 9, 2},
                                          {'G', 14, 7},
                                          {'G', 40, 17}}};

void checkField(const std::string& field, double value, const Item& item) {
  check(field.size() == static_cast<std::size_t>(item.width), "a rendered field is not its width");
  const bool stars = field.find_first_not_of('*') == std::string::npos;
  if (!std::isfinite(value)) {
    check(stars, "a value that is not finite was not printed as asterisks");
    return;
  }
  if (stars) return;
  check(field.find_first_not_of(" 0123456789.-+E") == std::string::npos, "a rendered number holds a stray character");
  check(std::count(field.begin(), field.end(), '.') == 1, "a rendered number has no single point");
  // Right-aligned: blanks lead; inside the number none stand, except the
  // four that follow a G item's fixed form.
  const std::size_t start = field.find_first_not_of(' ');
  std::string_view number = std::string_view(field).substr(start);
  if (item.kind == 'G' && number.size() > 4 && number.substr(number.size() - 4) == "    ") {
    number.remove_suffix(4);
  }
  check(number.find(' ') == std::string_view::npos, "a rendered number has a blank inside");
}

void renderEveryWay(double value) {
  for (const Item& item : kItems) {
    const std::string field = item.kind == 'F' ? renderFixed(value, item.width, item.decimals)
                                               : renderGeneral(value, item.width, item.decimals);
    checkField(field, value, item);
  }
}

}  // namespace
}  // namespace pellucida::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucida;
  using namespace pellucida::fuzzing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<double> number = readNumber(text);
  if (number) {
    check(std::isfinite(*number), "readNumber returned a value that is not finite");
    renderEveryWay(*number);
  }
  // Only the first ten characters are read.
  const std::optional<double> firstTen = readNumber(text.substr(0, std::min<std::size_t>(size, kNumberFieldWidth)));
  check(firstTen.has_value() == number.has_value() && (!number || std::bit_cast<std::uint64_t>(*firstTen) ==
                                                                        std::bit_cast<std::uint64_t>(*number)),
        "characters past the tenth changed the number");
  // Blanks and tabs are skipped wherever they stand.
  std::string squeezed;
  for (char c : text.substr(0, std::min<std::size_t>(size, kNumberFieldWidth))) {
    if (c != ' ' && c != '\t') squeezed.push_back(c);
  }
  const std::optional<double> again = readNumber(squeezed);
  check(again.has_value() == number.has_value() &&
            (!number || std::bit_cast<std::uint64_t>(*again) == std::bit_cast<std::uint64_t>(*number)),
        "blanks or tabs changed the number");

  // Any bit pattern, as a data file may hold it, in 8 and in 4 bytes.
  if (size >= 8) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, 8);
    renderEveryWay(std::bit_cast<double>(bits));
  }
  if (size >= 4) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, data + (size - 4), 4);
    renderEveryWay(static_cast<double>(std::bit_cast<float>(bits)));
  }
  return 0;
}
