// The fixed-format engine on its own: layouts walked with values into
// lines, the same lines on the screen and in a file, printed lines read
// back by their layouts, widened counts, and what is typed read as a line
// or a number. Each table row is a layout in the notation, the values and
// the text it must give, written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/fixed_format.h"
#include "report/line_match.h"
#include "report/typed_input.h"
#include "report/widened_layout.h"

namespace pellucida::testing {
namespace {

// The lines of a walk, each closed by '|', or by '\' when the layout's
// final \ keeps it open.
std::string walked(const LineLayout& layout, const FormatValues& values) {
  std::string text;
  for (const RenderedLine& line : renderLines(layout, values)) {
    text += line.text;
    text += line.keepOpen ? '\\' : '|';
  }
  return text;
}

// The name AGE as a directory stores it: the base name ends in column 8.
constexpr std::string_view kAge = "     AGE    ";
constexpr std::string_view kSpont = "   SPONT    ";

struct WalkCase {
  const char* notation;
  FormatValues values;
  const char* lines;
};

TEST(LayoutWalk, WritesTheLinesOfTheLayout) {
  const WalkCase kCases[] = {
      {R"((1X, I6, " records were read."))", {100}, "    100 records were read.|"},
      // A line end first: an empty line, then the text.
      {R"((/, 1X, I6, " records were read."))", {100}, "|    100 records were read.|"},
      // Literals after the last value are written; a line end last gives an empty line.
      {R"((" There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))",
       {83, 1.0, 165, 0.0},
       " There were    83 cases ( 1.0) and   165 controls (  .0).|"},
      {R"((" This data set is too large.", /))", {}, " This data set is too large.||"},
      // The walk stops at the first data item that has no value.
      {R"x((1X, I6, " cases (", F4.1, ")"))x", {12}, "     12 cases (|"},
      // A layout without data items is written whole.
      {R"((" A", /, " B"))", {}, " A| B|"},
      // The prompt keeps its line open.
      {R"((" >", \))", {}, " >\\"},
      // Skips: blanks where text follows, nothing at the end of a line.
      {R"((I2, 3X, I2))", {1, 2}, " 1    2|"},
      {R"((1X, I3, 5X))", {7}, "   7|"},
      {R"((BN, I3))", {5}, "  5|"},
      // A doubled quote in a literal is one quote.
      {R"((" say ""hi"""))", {}, R"( say "hi"|)"},
      // Overflow fills the field with asterisks.
      {R"((I3, F4.1))", {1000, 100.0}, "*******|"},
      {R"((I6, I7))", {-12345, -2147483647 - 1}, "-12345*******|"},
      // A without a width takes the whole text; Aw pads on the left or cuts.
      {R"((A, "|", A12, "|", A3))", {"HELLO", "HELLO", "HELLO"}, "HELLO|       HELLO|HEL|"},
      // A name printed one character per A1, with a mark after it.
      {R"((1X, 12A1, "*"))", {Letters{kAge}}, "      AGE    *|"},
      // More values than the layout takes: again from the reversion point,
      // the last outermost group, on a new line of the same shape.
      {R"((" Names", /, 2(3X, 12A1)))",
       {Letters{kAge}, Letters{kSpont}, Letters{kAge}},
       " Names|        AGE          SPONT    |        AGE    |"},
      // Without a group the reversion point is the first item.
      {R"((1X, I2))", {1, 2, 3}, "  1|  2|  3|"},
      {R"((1X, 3I3, " end"))", {1, 2, 3, 4}, "   1  2  3 end|   4|"},
      // Real items in the walk: F rounds to its decimals without a leading zero, G keeps significant digits.
      {R"((1X, F8.4, G11.4))", {-0.03125, 1234567.0}, "   -.0313  .1235E+07|"},
  };
  for (const WalkCase& c : kCases) {
    EXPECT_EQ(walked(LineLayout(c.notation), c.values), c.lines) << c.notation;
  }
}

// The bytes a device (the screen, the printer) or a file receives for the
// same calls.
struct DestinationCase {
  const char* what;
  std::vector<const char*> layouts;  // each written in turn, without values
  bool typedBefore;                  // a line was typed at the keyboard first
  const char* device;
  const char* file;
};

TEST(Destinations, TurnTheFirstColumnIntoMovementsOnDevicesAndKeepItInFiles) {
  const DestinationCase kCases[] = {
      {"a line after a typed command", {R"((/, "    100 records were read."))"}, true,
       "\r\n   100 records were read.\r\n", "\r\n    100 records were read.\r\n"},
      {"three lines, then the device closed", {R"((" first", /, " second", /, " third"))"}, false,
       "first\r\nsecond\r\nthird\r\n", " first\r\n second\r\n third\r\n"},
      {"a prompt and the line after it", {R"((" >", \))", R"((" next"))"}, false, "> next\r\n",
       " > next\r\n"},
      {"an overprinted line", {R"((" a", /, "+b"))"}, false, "a\rb\r\n", " a\r\n+b\r\n"},
      {"a double space", {R"((" a", /, "0b"))"}, false, "a\r\n\r\nb\r\n", " a\r\n0b\r\n"},
      {"a new page", {R"((" a", /, "1b"))"}, false, "a\r\n\f\b \rb\r\n", " a\r\n1b\r\n"},
  };
  for (const DestinationCase& c : kCases) {
    StringByteSink deviceBytes;
    StringByteSink fileBytes;
    DeviceDestination device(deviceBytes);
    FileDestination file(fileBytes);
    if (c.typedBefore) {
      device.beforeKeyboardRead();
      device.afterKeyboardRead();
    }
    for (const char* notation : c.layouts) {
      const LineLayout layout(notation);
      writeLines(device, layout);
      writeLines(file, layout);
    }
    device.close();
    file.close();
    EXPECT_EQ(deviceBytes.text(), c.device) << c.what;
    EXPECT_EQ(fileBytes.text(), c.file) << c.what;
  }
}

TEST(Destinations, AKeyboardReadEndsAnOpenLineThatWasNotKeptOpen) {
  StringByteSink bytes;
  DeviceDestination screen(bytes);
  writeLines(screen, LineLayout(R"((" message"))"));
  screen.beforeKeyboardRead();
  screen.afterKeyboardRead();
  writeLines(screen, LineLayout(R"((" >", \))"));
  screen.beforeKeyboardRead();
  screen.afterKeyboardRead();
  EXPECT_EQ(bytes.text(), "message\r\n>");
  EXPECT_FALSE(screen.lineOpen());
}

// The counts of a line widen to hold their values; the widened form is the
// same layout with wider I items.
TEST(WidenedLayouts, HoldEveryCountInFullAndNeverNarrowAnItem) {
  const WidenedLayout records(LineLayout(R"((1X, I6, " records were read."))"), WidenedLayout::kWidest);
  struct Case {
    std::int32_t count;
    const char* line;
  };
  const Case kCases[] = {
      {5, "      5 records were read.|"},
      {999999, " 999999 records were read.|"},
      {1000000, " 1000000 records were read.|"},
      {-2147483647 - 1, " -2147483648 records were read.|"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(walked(records.forCounts({c.count}), {c.count}), c.line) << c.count;
  }
  // A repeated item is one item: its repetitions widen together.
  const WidenedLayout pair(LineLayout(R"((1X, I3, " of", 2I4))"), WidenedLayout::kWidest);
  EXPECT_EQ(walked(pair.forCounts({12, 123456}), {12, 123456, 7}), "  12 of123456     7|");
  EXPECT_EQ(LineLayout("(15I4, I2)").integerWidths(), (std::vector<int>{4, 2}));
  EXPECT_EQ(walked(LineLayout("(2I4)").withIntegerWidths({6}), {1, 2}), "     1     2|");
}

// A printed line read back by its layout: the fields as printed, or no
// match when the layout could not have written the line.
struct MatchCase {
  const char* notation;
  const char* line;
  std::optional<std::vector<std::string>> fields;  // without blanks
};

TEST(LineMatching, ReadsALineBackOnlyWhereItsLayoutWritesItAgain) {
  using Fields = std::vector<std::string>;
  const MatchCase kCases[] = {
      {R"((1X, I6, " records were read."))", "    248 records were read.", Fields{"248"}},
      {R"((1X, I6, " records were read."))", " 248 records were read.", std::nullopt},
      {R"((1X, I6, " records were read."))", "    248 records were kept.", std::nullopt},
      // Full-width fields touching the text around them.
      {R"x((" There were", I6, " cases (", F4.1, ")"))x", " There were999997 cases (****)",
       Fields{"999997", "****"}},
      // Fewer values than items: the line ends where the writer stopped.
      {R"x((1X, I6, " cases (", F4.1, ")"))x", "     12 cases (", Fields{"12"}},
      // Skipped columns are blanks; trailing blanks may have been lost.
      {R"((1X, I3, 5X, "|"))", "   7     |", Fields{"7"}},
      {R"((1X, 12A1))", "      AGE", Fields{"AGE"}},
      {R"((1X, 12A1, I3))", "      AGE     12", Fields{"AGE", "12"}},
      // A field that the item would print otherwise.
      {R"((1X, F6.2))", "  0.50", std::nullopt},
      {R"((1X, F6.2))", "    .50", Fields{".50"}},
      {R"((1X, F6.2))", "   .50", std::nullopt},
      {R"((1X, I4))", "   x", std::nullopt},
  };
  for (const MatchCase& c : kCases) {
    const std::optional<std::vector<MatchedField>> matched = matchLine(LineLayout(c.notation), c.line);
    ASSERT_EQ(matched.has_value(), c.fields.has_value()) << c.notation << " on [" << c.line << "]";
    if (!matched) continue;
    std::vector<std::string> texts;
    for (const MatchedField& field : *matched) texts.push_back(field.text);
    EXPECT_EQ(texts, *c.fields) << c.notation << " on [" << c.line << "]";
  }
  const std::optional<std::vector<MatchedField>> overflow = matchLine(LineLayout("(I3, F5.2)"), "***  .25");
  ASSERT_TRUE(overflow.has_value());
  EXPECT_TRUE(overflow->at(0).asterisks);
  EXPECT_DOUBLE_EQ(overflow->at(1).real, 0.25);
}

// Numbers typed after LEVEL and TOL, read from a field of 10 characters.
TEST(TypedInput, ReadsNumbersWithBlanksIgnored) {
  struct Case {
    const char* field;
    std::optional<double> value;
  };
  const Case kCases[] = {
      {"90", 90.0},        {"9 5", 95.0},      {"1E 5", 100000.0}, {"1E5", 100000.0}, {"1+5", 100000.0},
      {"1D5", 100000.0},   {".5", 0.5},        {"90,5", 90.0},     {",", 0.0},        {"          ", 0.0},
      {"-", 0.0},          {"-.", 0.0},        {"-2.5E-1", -0.25}, {"95%", std::nullopt},
      {"ABC", std::nullopt}, {"1.2.3", std::nullopt}, {"1E", std::nullopt}, {"E5", std::nullopt},
      {"1E999", std::nullopt}, {"1E-999", 0.0},
      // Only the first 10 characters count.
      {"0.00010000099", 0.0001},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(readNumber(c.field), c.value) << "[" << c.field << "]";
  }
}

class TypedLines final : public LineSource {
 public:
  explicit TypedLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> readLine() override {
    if (next_ == lines_.size()) return std::nullopt;
    return lines_.at(next_++);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
};

TEST(TypedInput, ReadsALineCutOrPaddedToItsLength) {
  TypedLines typed({"USE INFERT", "Yes, write over it"});
  EXPECT_EQ(readText(typed, 12), "USE INFERT  ");
  EXPECT_EQ(readText(typed, 1), "Y");
  EXPECT_EQ(readText(typed, 1), std::nullopt);
}

}  // namespace
}  // namespace pellucida::testing
