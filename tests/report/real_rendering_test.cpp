#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "report/fixed_format.h"

namespace pellucida {
namespace {

struct RealCase {
  const char* item;
  double value;
  const char* field;
};

// The field one real item produces, through the whole engine.
std::string field(const char* item, double value) {
  const LineLayout layout(std::string("(") + item + ")");
  const auto lines = renderLines(layout, {value});
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::string() : lines.front().text;
}

constexpr RealCase kFixed[] = {
    {"F6.4", 0.0312, " .0312"},
    {"F6.4", 0.312, " .3120"},
    {"F6.4", 0.99996, "1.0000"},
    {"F6.4", -0.00004, " .0000"},
    {"F6.4", -0.00006, "-.0001"},
    {"F11.4", 0.0, "      .0000"},
    {"F11.4", -1.5, "    -1.5000"},
    {"F12.4", 3.14159, "      3.1416"},
    {"F5.2", 2.675, " 2.68"},
    {"F5.2", 0.125, "  .13"},
    {"F4.1", 45.678, "45.7"},
    {"F4.1", 100.0, "****"},
    {"F5.1", 95.0, " 95.0"},
    {"F8.6", 0.0001, " .000100"},
    {"F5.0", 0.3, "   0."},
    {"F5.0", 0.7, "   1."},
    // Further cases around the same rules.
    {"F6.4", -0.5, "-.5000"},
    {"F5.0", -0.3, "   0."},         // rounds to nothing, so no minus sign
    {"F6.4", 0.000001, " .0000"},     // far below the last decimal: zero
    {"F6.4", 0.00005, " .0001"},      // exactly half a unit of the last decimal
    {"F10.6", 12.5, " 12.500000"},
    {"F6.1", -99.96, "-100.0"},       // carry into a new leading digit
    {"F3.1", -0.05, "-.1"},
    {"F12.1", 123456789.0, " 123456789.0"},
    // Positions past the 16 digits print as zeros, not as the binary tail
    // (0.1 is stored as 0.1000000000000000055...).
    {"F20.18", 0.1, " .100000000000000000"},
    {"F23.2", 1.0e19, "10000000000000000000.00"},
    {"F22.2", 1.0e19, "**********************"},
};

constexpr RealCase kGeneral[] = {
    {"G14.7", 1.2345678, "  1.234568    "},
    {"G14.7", 123.456, "  123.4560    "},
    {"G14.7", 1234567.0, "  1234567.    "},
    {"G14.7", 12345678.0, "  .1234568E+08"},
    {"G14.7", 0.05, "  .5000000E-01"},
    {"G14.7", -0.5, " -.5000000    "},
    {"G14.7", 0.0, "  .0000000    "},
    {"G14.7", 9.99999999, "  10.00000    "},
    {"G14.7", 0.99999999, "  1.000000    "},
    {"G14.7", 1.0e100, "  .1000000+101"},
    {"G9.2", 1.0, "  1.0    "},
    {"G9.2", 12.0, "  12.    "},
    {"G9.2", 123.0, "  .12E+03"},
    {"G9.2", 0.0, "  .00    "},
    {"G9.2", -1.0e36, " -.10E+37"},
    // Further cases around the same rules.
    {"G14.7", 0.099999999, "  .1000000E+00"},  // carry in the exponent form
    {"G14.7", 1.0e-100, "  .1000000E-99"},
    {"G14.7", 1.0e-101, "  .1000000-100"},
    {"G14.7", -4.9406564584124654e-324, " -.4940656-323"},
    {"G7.2", 123.0, ".12E+03"},
    {"G6.2", 123.0, "******"},
    // The 16th digit of 2^-24 = 5.9604644775390625e-08 is followed by
    // exactly 5: it rounds up, not to even.
    {"G24.16", 0x1p-24, "   .5960464477539063E-07"},
};

TEST(RealRendering, FixedItems) {
  for (const RealCase& c : kFixed) {
    EXPECT_EQ(field(c.item, c.value), c.field) << c.item << " of " << c.value;
  }
}

TEST(RealRendering, GeneralItems) {
  for (const RealCase& c : kGeneral) {
    EXPECT_EQ(field(c.item, c.value), c.field) << c.item << " of " << c.value;
  }
}

TEST(RealRendering, ValuesThatAreNotFiniteFillTheFieldWithAsterisks) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(renderFixed(infinity, 6, 2), "******");
  EXPECT_EQ(renderFixed(-infinity, 11, 4), "***********");
  EXPECT_EQ(renderGeneral(notANumber, 9, 2), "*********");
  EXPECT_EQ(renderGeneral(infinity, 14, 7), "**************");
}

TEST(FieldRendering, Integers) {
  struct Case {
    std::int32_t value;
    int width;
    const char* field;
  };
  constexpr Case kCases[] = {
      {0, 6, "     0"},
      {-12345, 6, "-12345"},
      {1000, 3, "***"},
      {-100, 3, "***"},
      {42, 2, "42"},
      {-2147483647 - 1, 11, "-2147483648"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(renderInteger(c.value, c.width), c.field) << c.value << " in I" << c.width;
  }
}

TEST(FieldRendering, Texts) {
  EXPECT_EQ(renderText("HELLO", 12), "       HELLO");
  EXPECT_EQ(renderText("HELLO", 3), "HEL");
  EXPECT_EQ(renderText("HELLO", 5), "HELLO");
  EXPECT_EQ(renderText("HELLO", 0), "HELLO");
  EXPECT_EQ(renderText("", 0), "");
}

}  // namespace
}  // namespace pellucida
