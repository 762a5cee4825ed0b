// Walking a layout with a list of values, as a Fortran runtime walks a
// FORMAT: the data items drive the walk, and everything between them is
// written on the way.

#include <type_traits>

#include "platform/character_class.h"
#include "report/fixed_format.h"
#include "report/format_fault.h"
#include "report/item_walk.h"

namespace pellucida {

FormatValues::FormatValues(std::initializer_list<Argument> arguments) {
  for (const Argument& argument : arguments) {
    std::visit([this](const auto& value) { add(value); }, argument);
  }
}

void FormatValues::add(Letters letters) {
  for (std::size_t i = 0; i < letters.text.size(); ++i) values_.emplace_back(letters.text.substr(i, 1));
}

namespace {

const char* itemName(FormatItem::Kind kind) {
  switch (kind) {
    case FormatItem::Kind::Integer: return "an I item";
    case FormatItem::Kind::Fixed: return "an F item";
    case FormatItem::Kind::General: return "a G item";
    case FormatItem::Kind::Text: return "an A item";
    default: return "an item";
  }
}

const char* valueName(const FormatValue& value) {
  if (std::holds_alternative<std::int32_t>(value)) return "an integer";
  if (std::holds_alternative<double>(value)) return "a real";
  return "a text";
}

// The writing side of the walk: literals and skips are written on the way,
// each data item renders the next value, and a line end or the walk's
// reversion finishes a line.
class LayoutWalk {
 public:
  explicit LayoutWalk(const FormatValues& values) : values_(values.values()) {}

  std::vector<RenderedLine> run(const LineLayout& layout) {
    const bool toTheEnd = walkLayout(layout, *this);
    // The final \ keeps the line open, unless the walk stopped before it.
    const std::vector<FormatItem>& items = layout.items();
    endLine(toTheEnd && !items.empty() && items.back().kind == FormatItem::Kind::KeepLine);
    return std::move(lines_);
  }

  bool literal(std::string_view text) {
    append(text);
    return true;
  }
  bool skip(int columns) {
    pendingBlanks_ += static_cast<std::size_t>(columns);
    return true;
  }
  bool lineEnd() {
    endLine(false);
    return true;
  }
  bool keepLine() { return true; }
  bool data(const FormatItem& item, int) {
    if (next_ >= values_.size()) return false;
    append(renderValue(item, values_.at(next_)));
    ++next_;
    return true;
  }
  bool valuesLeft() const { return next_ < values_.size(); }
  bool revert(const LineLayout& layout) {
    if (!layout.reversionTakesValues()) {
      layoutFault("more values than the layout can take", "the items from its reversion point take none");
    }
    endLine(false);
    return true;
  }

 private:
  std::string renderValue(const FormatItem& item, const FormatValue& value) const {
    switch (item.kind) {
      case FormatItem::Kind::Integer:
        if (const auto* integer = std::get_if<std::int32_t>(&value)) return renderInteger(*integer, item.width);
        break;
      case FormatItem::Kind::Fixed:
        if (const auto* real = std::get_if<double>(&value)) return renderFixed(*real, item.width, item.decimals);
        break;
      case FormatItem::Kind::General:
        if (const auto* real = std::get_if<double>(&value)) return renderGeneral(*real, item.width, item.decimals);
        break;
      case FormatItem::Kind::Text:
        if (const auto* text = std::get_if<std::string_view>(&value)) return renderText(*text, item.width);
        break;
      default:
        break;
    }
    layoutFault(std::string("value of the wrong kind: ") + valueName(value) + " given to " + itemName(item.kind),
                "value number " + std::to_string(next_ + 1));
  }

  // Blanks passed over by skips are written only when something follows them.
  void append(std::string_view text) {
    if (text.empty()) return;
    line_.append(pendingBlanks_, ' ');
    pendingBlanks_ = 0;
    line_.append(text);
  }

  // A name or a text comes from a data file or a typed line: a byte in it
  // that a terminal takes as a command (an escape, a bell, an 8-bit 0x9B)
  // is shown as one '?', so that the columns keep their width. It is judged
  // on the whole line, as the terminal meets it, because a name printed
  // with 12A1 reaches the line a byte at a time and a UTF-8 character in it
  // is valid only whole. Everything else on a line is plain ASCII.
  void endLine(bool keepOpen) {
    lines_.push_back(RenderedLine{withControlsShown(line_), keepOpen});
    line_.clear();
    pendingBlanks_ = 0;
  }

  const std::vector<FormatValue>& values_;
  std::size_t next_ = 0;
  std::string line_;
  std::size_t pendingBlanks_ = 0;
  std::vector<RenderedLine> lines_;
};

}  // namespace

std::vector<RenderedLine> renderLines(const LineLayout& layout, const FormatValues& values) {
  return LayoutWalk(values).run(layout);
}

void writeLines(OutputUnit& destination, const LineLayout& layout, const FormatValues& values) {
  for (const RenderedLine& line : renderLines(layout, values)) destination.endLine(line.text, line.keepOpen);
}

}  // namespace pellucida
