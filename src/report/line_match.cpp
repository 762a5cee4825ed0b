// The reading side of the layout walk (report/item_walk.h).
#include "report/line_match.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "platform/character_class.h"
#include "report/item_walk.h"

namespace pellucida {

namespace {

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// A real field as the F and G items write it: an optional minus, digits with
// a point, and for G an exponent written as E+08 or, beyond two digits, as
// +101. The exact form is checked afterwards by writing the value again.
bool readReal(std::string_view text, double& value) {
  std::string normal;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') normal.push_back(text[i++]);
  const std::size_t start = i;
  bool point = false;
  bool digit = false;
  for (; i < text.size(); ++i) {
    if (isDigit(text[i])) {
      digit = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digit) return false;
  if (text[start] == '.') normal.push_back('0');
  normal.append(text.substr(start, i - start));
  if (i < text.size()) {
    if (text[i] == 'E') ++i;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    normal.push_back('e');
    normal.push_back(text[i++]);
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i == digits || i != text.size()) return false;
    normal.append(text.substr(digits));
  }
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  return ec == std::errc() && end == normal.data() + normal.size();
}

// A field read and the item that took it.
struct ReadField {
  MatchedField field;
  FormatItem::Kind kind = FormatItem::Kind::Literal;
  bool letters = false;  // one character to each repetition of an A1 item
};

class LineMatch {
 public:
  explicit LineMatch(std::string_view line) : line_(line) {}

  std::optional<std::vector<MatchedField>> run(const LineLayout& layout) {
    walkLayout(layout, *this);
    if (failed_) return std::nullopt;
    FormatValues values;
    for (const ReadField& read : read_) {
      switch (read.kind) {
        case FormatItem::Kind::Integer:
          values.add(read.field.integer);
          break;
        case FormatItem::Kind::Fixed:
        case FormatItem::Kind::General:
          values.add(read.field.real);
          break;
        default:
          if (read.letters) {
            values.add(Letters{read.field.columns});
          } else {
            values.add(std::string_view(read.field.columns));
          }
          break;
      }
    }
    const std::vector<RenderedLine> written = renderLines(layout, values);
    if (written.size() != 1 || withoutTrailingBlanks(written.front().text) != withoutTrailingBlanks(line_)) {
      return std::nullopt;
    }
    std::vector<MatchedField> fields;
    for (ReadField& read : read_) fields.push_back(std::move(read.field));
    return fields;
  }

  bool literal(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (at(column_ + k) != text[k]) return fail();
    }
    column_ += text.size();
    return true;
  }
  bool skip(int columns) {
    for (int k = 0; k < columns; ++k) {
      if (at(column_ + static_cast<std::size_t>(k)) != ' ') return fail();
    }
    column_ += static_cast<std::size_t>(columns);
    return true;
  }
  // A layout of one line: what would start another does not fit.
  bool lineEnd() { return fail(); }
  bool keepLine() { return true; }
  bool revert(const LineLayout&) { return fail(); }
  bool valuesLeft() const { return !blankFrom(column_); }

  bool data(const FormatItem& item, int repetition) {
    if (item.kind == FormatItem::Kind::Text) return takeText(item, repetition);
    // Where the writer ran out of values, the rest of the line is blank.
    if (blankFrom(column_)) return false;
    return takeNumber(item);
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  char at(std::size_t column) const { return column < line_.size() ? line_[column] : ' '; }

  bool blankFrom(std::size_t column) const {
    return column >= line_.size() || line_.find_first_not_of(' ', column) == std::string_view::npos;
  }

  std::string columns(std::size_t width) {
    std::string text;
    for (std::size_t k = 0; k < width; ++k) text.push_back(at(column_ + k));
    column_ += width;
    return text;
  }

  bool takeNumber(const FormatItem& item) {
    ReadField read;
    read.kind = item.kind;
    MatchedField& field = read.field;
    field.columns = columns(static_cast<std::size_t>(item.width));
    field.text = std::string(withoutBlanks(field.columns));
    if (field.text.empty()) return fail();
    field.asterisks = field.columns.find_first_not_of('*') == std::string::npos;
    if (item.kind == FormatItem::Kind::Integer) {
      // The smallest integer is wider than the I fields that print counts,
      // so that writing it again gives the asterisks.
      if (field.asterisks) {
        field.integer = std::numeric_limits<std::int32_t>::min();
      } else {
        const auto [end, ec] = std::from_chars(field.text.data(), field.text.data() + field.text.size(), field.integer);
        if (ec != std::errc() || end != field.text.data() + field.text.size()) return fail();
      }
    } else if (field.asterisks) {
      field.real = std::numeric_limits<double>::quiet_NaN();
    } else if (!readReal(field.text, field.real)) {
      return fail();
    }
    read_.push_back(std::move(read));
    return true;
  }

  // A text of its own width; the repetitions of an A1 item, one field.
  bool takeText(const FormatItem& item, int repetition) {
    // A text of any length (A) cannot be told from what follows it.
    if (item.width <= 0) return fail();
    const bool letters = item.width == 1;
    if (!letters || repetition == 0) {
      ReadField read;
      read.kind = item.kind;
      read.letters = letters;
      read_.push_back(std::move(read));
    }
    MatchedField& field = read_.back().field;
    field.columns += columns(static_cast<std::size_t>(item.width));
    field.text = std::string(withoutBlanks(field.columns));
    return true;
  }

  std::string_view line_;
  std::size_t column_ = 0;
  bool failed_ = false;
  std::vector<ReadField> read_;
};

}  // namespace

std::optional<std::vector<MatchedField>> matchLine(const LineLayout& layout, std::string_view line) {
  return LineMatch(line).run(layout);
}

}  // namespace pellucida
