// Parsing of the layout notation: (item, item, ...), with literals in double
// quotes, repeat counts and nested groups. The parser is strict; anything it
// does not recognise is a mistake in the program's own layouts.

#include <cstdio>
#include <cstdlib>

#include "platform/character_class.h"
#include "program_limits.h"
#include "report/fixed_format.h"
#include "report/format_fault.h"

namespace pellucida {

// Writes the problem and its context to stderr and aborts. fwrite is used because a string_view
// need not end in a null byte.
void layoutFault(std::string_view problem, std::string_view context) {
  std::fputs("PELLUCIDA internal error: ", stderr);
  std::fwrite(problem.data(), 1, problem.size(), stderr);
  std::fputs(": ", stderr);
  std::fwrite(context.data(), 1, context.size(), stderr);
  std::fputs("\n", stderr);
  std::abort();
}

namespace {

// Groups count as taking values when any child does, however deeply nested; literals, skips, line
// ends and BN take none.
bool takesValues(const FormatItem& item) {
  switch (item.kind) {
    case FormatItem::Kind::Integer:
    case FormatItem::Kind::Fixed:
    case FormatItem::Kind::General:
    case FormatItem::Kind::Text:
      return true;
    case FormatItem::Kind::Group:
      for (const FormatItem& child : item.children) {
        if (takesValues(child)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Depth-first, in the order the items appear, which is the order setIntegerWidths relies on. A
// repeated item gives one width: 3I5 adds a single 5.
void collectIntegerWidths(const std::vector<FormatItem>& items, std::vector<int>& widths) {
  for (const FormatItem& item : items) {
    if (item.kind == FormatItem::Kind::Integer) widths.push_back(item.width);
    if (item.kind == FormatItem::Kind::Group) collectIntegerWidths(item.children, widths);
  }
}

void setIntegerWidths(std::vector<FormatItem>& items, const std::vector<int>& widths, std::size_t& next) {
  for (FormatItem& item : items) {
    if (item.kind == FormatItem::Kind::Integer) {
      if (next >= widths.size()) layoutFault("fewer widths than the layout has I items", std::to_string(next + 1));
      if (widths.at(next) < 1) layoutFault("an I item's width must be at least 1", std::to_string(widths.at(next)));
      item.width = widths.at(next++);
    }
    if (item.kind == FormatItem::Kind::Group) setIntegerWidths(item.children, widths, next);
  }
}

// Recursive descent over text_, with position_ only moving forward. Every error goes through fail,
// which does not return, so a caller never sees a partly parsed layout.
class LayoutParser {
 public:
  explicit LayoutParser(std::string_view notation) : text_(notation) {}

  // The whole notation must be a single parenthesised list, with only blanks around it.
  std::vector<FormatItem> parse() {
    skipBlanks();
    expect('(');
    std::vector<FormatItem> items = parseList(0);
    expect(')');
    skipBlanks();
    if (position_ != text_.size()) fail("text after the closing parenthesis");
    return items;
  }

 private:
  // The context is the whole notation plus a 1-based column, so "(I5;I3)" reports column 4.
  [[noreturn]] void fail(std::string_view problem) const {
    std::string context(text_);
    context += "  (at column ";
    context += std::to_string(position_ + 1);
    context += ")";
    layoutFault(std::string("malformed layout, ") + std::string(problem), context);
  }

  bool atEnd() const { return position_ >= text_.size(); }
  // At the end peek gives '\0', so the checks that follow compare against it instead of reading
  // past text_.
  char peek() const { return atEnd() ? '\0' : text_[position_]; }

  void skipBlanks() {
    while (!atEnd() && text_[position_] == ' ') ++position_;
  }

  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++position_;
  }

  // An unsigned count, width or decimal count written in the notation.
  int number() {
    if (!isDigit(peek())) fail("expected a number");
    int value = 0;
    while (isDigit(peek())) {
      value = value * 10 + (peek() - '0');
      // Checked after each digit, which stops the value before it can overflow an int. Zero passes
      // here because a decimal count such as F8.0 may be 0.
      if (value > kMaxLayoutNumber) fail("number too large");
      ++position_;
    }
    return value;
  }

  int positiveNumber() {
    const int value = number();
    if (value < 1) fail("a count or width must be at least 1");
    return value;
  }

  std::vector<FormatItem> parseList(int depth) {
    std::vector<FormatItem> items;
    skipBlanks();
    // "()" gives an empty list.
    if (peek() == ')') return items;
    for (;;) {
      items.push_back(parseItem(depth));
      skipBlanks();
      if (peek() == ',') {
        ++position_;
        continue;
      }
      if (peek() == ')') break;
      fail("expected ',' or ')'");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items.at(i).kind == FormatItem::Kind::KeepLine && (depth > 0 || i + 1 != items.size())) {
        fail("'\\' may only be the last item of a layout");
      }
    }
    return items;
  }

  FormatItem parseItem(int depth) {
    skipBlanks();
    FormatItem item;
    const char c = peek();
    if (c == '"') {
      item.kind = FormatItem::Kind::Literal;
      item.text = literal();
      return item;
    }
    if (c == '/') {
      ++position_;
      item.kind = FormatItem::Kind::LineEnd;
      return item;
    }
    if (c == '\\') {
      ++position_;
      item.kind = FormatItem::Kind::KeepLine;
      return item;
    }
    if (c == 'B') {
      ++position_;
      expect('N');
      item.kind = FormatItem::Kind::BlankMode;
      return item;
    }
    bool counted = false;
    if (isDigit(c)) {
      item.repeat = positiveNumber();
      counted = true;
    }
    const char letter = peek();
    if (letter == '\0') fail("unexpected end");
    ++position_;
    switch (letter) {
      case 'X':
        if (!counted) fail("a skip needs its count, as in 1X");
        item.kind = FormatItem::Kind::Skip;
        // For X the count is the width, and the item is taken once: 3X becomes a skip of 3 columns
        // with repeat 1.
        item.width = item.repeat;
        item.repeat = 1;
        return item;
      case '(':
        // depth counts the enclosing groups, so kMaxLayoutNesting limits how deeply groups nest.
        if (depth + 1 > kMaxLayoutNesting) fail("groups nested too deeply");
        item.kind = FormatItem::Kind::Group;
        item.children = parseList(depth + 1);
        expect(')');
        return item;
      case 'I':
        item.kind = FormatItem::Kind::Integer;
        item.width = positiveNumber();
        return item;
      case 'F':
      case 'G':
        item.kind = letter == 'F' ? FormatItem::Kind::Fixed : FormatItem::Kind::General;
        item.width = positiveNumber();
        // F and G need both parts of w.d, as in F8.2; only the width must be at least 1.
        expect('.');
        item.decimals = number();
        return item;
      case 'A':
        item.kind = FormatItem::Kind::Text;
        // An A without a width stores 0, meaning a text of any length.
        item.width = isDigit(peek()) ? positiveNumber() : 0;
        return item;
      default:
        // Steps back so that the reported column points at the unknown letter.
        --position_;
        fail("unknown item");
    }
  }

  // The text of a literal; a double-quote character is written twice.
  std::string literal() {
    expect('"');
    std::string text;
    for (;;) {
      if (atEnd()) fail("literal without its closing double quote");
      const char c = text_[position_++];
      if (c != '"') {
        text += c;
      } else if (peek() == '"') {
        text += '"';
        ++position_;
      } else {
        return text;
      }
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

// reversion_ becomes the index of the last top-level group, and reversionTakesValues_ records
// whether any item from there on takes values. For "(A1,2(I3),F5.1)" the group sits at index 1,
// and both I3 and F5.1 take values.
LineLayout::LineLayout(std::string_view notation) : items_(LayoutParser(notation).parse()) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_.at(i).kind == FormatItem::Kind::Group) reversion_ = i;
  }
  for (std::size_t i = reversion_; i < items_.size(); ++i) {
    if (takesValues(items_.at(i))) reversionTakesValues_ = true;
  }
}

std::vector<int> LineLayout::integerWidths() const {
  std::vector<int> widths;
  collectIntegerWidths(items_, widths);
  return widths;
}

LineLayout LineLayout::withIntegerWidths(const std::vector<int>& widths) const {
  LineLayout widened = *this;
  std::size_t next = 0;
  setIntegerWidths(widened.items_, widths, next);
  if (next != widths.size()) layoutFault("more widths than the layout has I items", std::to_string(widths.size()));
  return widened;
}

}  // namespace pellucida
