// The fixed-column output engine. Every printed line of the program is
// written in the layout notation, for example
//   (/, 1X, I6, " records were read.")
// and produced by walking that layout with the values, as a Fortran runtime
// walks a FORMAT: literals, skips and line ends are written on the way, each
// data item takes the next value, and the walk stops at the first data item
// for which no value is left.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/byte_io.h"

namespace pellucida {

// One item of a layout after parsing. Repetitions and groups are kept as
// written, so that the walk can find the reversion point.
struct FormatItem {
  enum class Kind {
    Literal,   // text
    Skip,      // nX: width = n
    LineEnd,   // /
    KeepLine,  // \ (last item only)
    Integer,   // Iw
    Fixed,     // Fw.d
    General,   // Gw.d
    Text,      // Aw (width > 0) or A (width = 0)
    BlankMode, // BN
    Group,     // r( ... ): children
  };
  Kind kind = Kind::Literal;
  int repeat = 1;
  int width = 0;
  int decimals = 0;
  std::string text;
  std::vector<FormatItem> children;
};

// A parsed layout. Parse each layout once (a static const), never per line:
//   static const LineLayout kGreeting(R"((/, " Merry Christmas", /))");
// The lines of the results are declared once, in report/results_layouts.h.
// A literal may hold a double-quote character written twice ("").
// A malformed layout is a programming error and aborts with a message.
class LineLayout {
 public:
  explicit LineLayout(std::string_view notation);
  const std::vector<FormatItem>& items() const { return items_; }
  // Index into items() of the reversion point: the last outermost group,
  // or 0 when the layout has no group.
  std::size_t reversionPoint() const { return reversion_; }
  // Whether the items from the reversion point on take any value; when they
  // take none, values left over at the end of the layout are a programming
  // error (they could never be written).
  bool reversionTakesValues() const { return reversionTakesValues_; }

  // The widths of the I items, in the order they stand (a repeated item,
  // as in 15I4, once).
  std::vector<int> integerWidths() const;
  // The same layout with its I items, in that order, `widths` columns wide.
  LineLayout withIntegerWidths(const std::vector<int>& widths) const;

 private:
  std::vector<FormatItem> items_;
  std::size_t reversion_ = 0;
  bool reversionTakesValues_ = false;
};

// The characters of a text given to A1 items one by one, as a name is
// printed with 12A1.
struct Letters {
  std::string_view text;
};

using FormatValue = std::variant<std::int32_t, double, std::string_view>;

// The values of one writeLines call, in the order the data items take them.
class FormatValues {
 public:
  using Argument = std::variant<std::int32_t, double, std::string_view, Letters>;
  FormatValues() = default;
  FormatValues(std::initializer_list<Argument> arguments);
  void add(std::int32_t value) { values_.emplace_back(value); }
  void add(double value) { values_.emplace_back(value); }
  void add(std::string_view text) { values_.emplace_back(text); }
  void add(Letters letters);
  const std::vector<FormatValue>& values() const { return values_; }

 private:
  std::vector<FormatValue> values_;
};

// Where finished lines go. Device destinations (the screen, the printer)
// consume the first character of each line as a carriage-control character;
// file destinations write each line whole, followed by CR LF.
class OutputUnit {
 public:
  virtual ~OutputUnit() = default;
  // `line` is the complete line, its control character first.
  // `keepOpen` is true when the line was ended by the final \ of its layout.
  virtual void endLine(std::string_view line, bool keepOpen) = 0;
  // Writes a final line end if one is due, and closes the sink below.
  virtual void close() = 0;
  virtual void flush() = 0;
  // Whether some of what was written has not reached the device or file.
  virtual bool failed() const = 0;
};

class DeviceDestination final : public OutputUnit {
 public:
  explicit DeviceDestination(ByteSink& sink) : sink_(sink) {}
  void endLine(std::string_view line, bool keepOpen) override;
  void close() override;
  void flush() override { sink_.flush(); }
  bool failed() const override { return sink_.failed(); }

  // The screen around a keyboard read: before it, an open line that was not
  // kept open for the answer is ended; after it the device stands at the
  // start of a fresh line, because the user pressed Enter.
  void beforeKeyboardRead();
  void afterKeyboardRead();

  bool lineOpen() const { return lineOpen_; }
  bool noAdvance() const { return noAdvance_; }

 private:
  ByteSink& sink_;
  bool lineOpen_ = false;
  bool noAdvance_ = false;
};

class FileDestination final : public OutputUnit {
 public:
  explicit FileDestination(ByteSink& sink) : sink_(sink) {}
  void endLine(std::string_view line, bool keepOpen) override;
  void close() override { sink_.close(); }
  void flush() override { sink_.flush(); }
  bool failed() const override { return sink_.failed(); }

 private:
  ByteSink& sink_;
};

// Renders the values through the layout and writes the lines to `destination`.
// A finished line shows each byte that a terminal would take as a command
// (withControlsShown of platform/character_class.h) as '?'.
void writeLines(OutputUnit& destination, const LineLayout& layout, const FormatValues& values = {});

// The same walk, returning the lines instead of writing them (each line
// complete with its control character; the flag tells whether it was kept open).
struct RenderedLine {
  std::string text;
  bool keepOpen = false;
};
std::vector<RenderedLine> renderLines(const LineLayout& layout, const FormatValues& values = {});

// Field renderings, as the data items produce them (right-aligned in w
// columns, asterisks when the text does not fit, also for values that are
// not finite).
std::string renderInteger(std::int32_t value, int width);
std::string renderFixed(double value, int width, int decimals);
std::string renderGeneral(double value, int width, int decimals);
std::string renderText(std::string_view text, int width);  // width 0: the whole text

}  // namespace pellucida
