#include "model/results_file_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <limits>
#include <string_view>
#include <utility>

#include "datafile/variable_directory.h"
#include "datafile/variable_name.h"
#include "model/widened_layout.h"
#include "program_limits.h"
#include "report/fixed_format.h"

namespace pellucida {

namespace {

// No line of results is longer than 80 characters; of longer lines (a saved
// screen may hold them) only the start is kept, which is enough to tell
// that they are no results.
constexpr std::size_t kKeptLineLength = 256;
constexpr int kStrataPerBlock = 15;
constexpr int kCoefficientsPerLine = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

bool isBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// ---------------------------------------------------------------------------
// Lines

struct Line {
  int number = 0;
  std::string text;
  bool ended = false;     // by a line feed (a CR before it is removed)
  bool overlong = false;  // longer than what is kept of it
};

// The lines of a byte source, read as they are needed, with a few of them
// looked at ahead.
class LineStream {
 public:
  explicit LineStream(ByteSource& source) : source_(source) {}

  // The line `ahead` places after the next one; nothing past the end.
  const Line* peek(std::size_t ahead) {
    while (ahead_.size() <= ahead) {
      Line line;
      if (!readLine(line)) return nullptr;
      ahead_.push_back(std::move(line));
    }
    return &ahead_.at(ahead);
  }

  // The caller has seen with peek(0) that a line is there.
  Line& front() { return ahead_.front(); }

  Line take() {
    Line line = std::move(ahead_.front());
    ahead_.pop_front();
    return line;
  }

  // The number of the last line read so far.
  int lastNumber() const { return count_; }

 private:
  bool nextByte(std::uint8_t& byte) {
    if (at_ == have_) {
      if (exhausted_) return false;
      have_ = source_.read(buffer_.data(), buffer_.size());
      at_ = 0;
      if (have_ == 0) {
        exhausted_ = true;
        return false;
      }
    }
    byte = buffer_.at(at_++);
    return true;
  }

  bool readLine(Line& line) {
    std::uint8_t byte = 0;
    std::uint8_t last = 0;
    bool any = false;
    while (nextByte(byte)) {
      any = true;
      if (byte == '\n') {
        line.ended = true;
        break;
      }
      last = byte;
      if (line.text.size() < kKeptLineLength) {
        line.text.push_back(static_cast<char>(byte));
      } else {
        line.overlong = true;
      }
    }
    if (!any) return false;
    if (line.ended && last == '\r' && !line.overlong) line.text.pop_back();
    line.number = ++count_;
    return true;
  }

  ByteSource& source_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t have_ = 0;
  std::size_t at_ = 0;
  bool exhausted_ = false;
  std::deque<Line> ahead_;
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// Matching a line against the layout that writes it

// One data field of a matched line.
struct Field {
  std::string raw;       // the columns of the field
  std::string text;      // without blanks
  bool missing = false;  // asterisks
  double real = 0.0;
  std::int32_t integer = 0;
};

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

// Walks a one-line layout over a line, cutting the data fields out by their
// columns. Like the writer, the walk stops at a number field when the rest
// of the line is blank (fewer values than items). The line matches when the
// layout, given the values read, writes that very line again.
class ShapeMatch {
 public:
  explicit ShapeMatch(std::string_view line) : line_(line) {}

  bool run(const LineLayout& layout) {
    if (!walk(layout.items())) return false;
    if (!stopped_ && !blankFrom(column_)) return false;
    const std::vector<RenderedLine> written = renderLines(layout, values_);
    return written.size() == 1 && withoutTrailingBlanks(written.front().text) == withoutTrailingBlanks(line_);
  }

  std::vector<Field>& fields() { return fields_; }

 private:
  // Past its end a line reads as blanks: trailing blanks may have been lost.
  char at(std::size_t column) const { return column < line_.size() ? line_[column] : ' '; }

  bool blankFrom(std::size_t column) const { return column >= line_.size() || isBlank(line_.substr(column)); }

  std::string columns(std::size_t width) {
    std::string text;
    for (std::size_t k = 0; k < width; ++k) text.push_back(at(column_ + k));
    column_ += width;
    return text;
  }

  bool walk(const std::vector<FormatItem>& items) {
    for (const FormatItem& item : items) {
      if (!step(item)) return false;
      if (stopped_) return true;
    }
    return true;
  }

  bool step(const FormatItem& item) {
    switch (item.kind) {
      case FormatItem::Kind::Literal:
        for (std::size_t k = 0; k < item.text.size(); ++k) {
          if (at(column_ + k) != item.text[k]) return false;
        }
        column_ += item.text.size();
        return true;
      case FormatItem::Kind::Skip:
        for (int k = 0; k < item.width; ++k) {
          if (at(column_ + static_cast<std::size_t>(k)) != ' ') return false;
        }
        column_ += static_cast<std::size_t>(item.width);
        return true;
      case FormatItem::Kind::Group:
        for (int r = 0; r < item.repeat && !stopped_; ++r) {
          if (!walk(item.children)) return false;
        }
        return true;
      case FormatItem::Kind::Integer:
      case FormatItem::Kind::Fixed:
      case FormatItem::Kind::General:
        for (int r = 0; r < item.repeat; ++r) {
          if (blankFrom(column_)) {
            stopped_ = true;
            return true;
          }
          if (!takeNumber(item)) return false;
        }
        return true;
      case FormatItem::Kind::Text:
        return takeText(item);
      default:
        return false;  // line ends and the like: no shape spans two lines
    }
  }

  bool takeNumber(const FormatItem& item) {
    Field field;
    field.raw = columns(static_cast<std::size_t>(item.width));
    field.text = std::string(withoutBlanks(field.raw));
    if (field.text.empty()) return false;
    field.missing = field.raw.find_first_not_of('*') == std::string::npos;
    if (item.kind == FormatItem::Kind::Integer) {
      // The smallest integer is wider than every I field of the results,
      // so that writing it again gives the asterisks.
      if (field.missing) {
        field.integer = std::numeric_limits<std::int32_t>::min();
      } else {
        const auto [end, ec] =
            std::from_chars(field.text.data(), field.text.data() + field.text.size(), field.integer);
        if (ec != std::errc() || end != field.text.data() + field.text.size()) return false;
      }
      values_.add(field.integer);
    } else {
      if (field.missing) {
        field.real = std::numeric_limits<double>::quiet_NaN();
      } else if (!readReal(field.text, field.real)) {
        return false;
      }
      values_.add(field.real);
    }
    fields_.push_back(std::move(field));
    return true;
  }

  // Repeated one-character items (12A1) are one field: a name.
  bool takeText(const FormatItem& item) {
    if (item.width <= 0) return false;
    const auto width = static_cast<std::size_t>(item.width);
    const int fieldCount = item.width == 1 ? 1 : item.repeat;
    const std::size_t fieldWidth = item.width == 1 ? static_cast<std::size_t>(item.repeat) : width;
    for (int f = 0; f < fieldCount; ++f) {
      Field field;
      field.raw = columns(fieldWidth);
      field.text = std::string(withoutBlanks(field.raw));
      texts_.push_back(field.raw);
      if (item.width == 1) {
        values_.add(Letters{texts_.back()});
      } else {
        values_.add(std::string_view(texts_.back()));
      }
      fields_.push_back(std::move(field));
    }
    return true;
  }

  std::string_view line_;
  std::size_t column_ = 0;
  bool stopped_ = false;
  std::vector<Field> fields_;
  FormatValues values_;
  std::deque<std::string> texts_;  // the texts that values_ points into
};

// A kind of results line: the layout that writes it, the fewest values it
// is written with, and what it is called in a message.
struct Shape {
  LineLayout layout;
  std::size_t fewestFields;
  std::string_view description;
  // The same line with its counts widened to hold them in full.
  std::vector<LineLayout> wider = {};
};

// The layouts of `notation` with each of its "I*" fields from `narrowest`
// to `widest` columns wide, in every combination but the narrowest of all.
std::vector<LineLayout> widened(std::string_view notation, int narrowest, int fields,
                                int widest = WidenedLayout::kWidest) {
  WidenedLayout family(notation, narrowest);
  std::vector<LineLayout> layouts;
  std::vector<int> widths(static_cast<std::size_t>(fields), narrowest);
  for (;;) {
    std::size_t k = 0;
    while (k < widths.size() && widths[k] == widest) widths[k++] = narrowest;
    if (k == widths.size()) break;
    ++widths[k];
    layouts.push_back(family.forWidths(widths));
  }
  return layouts;
}

// Every line a results file holds, in the layouts that write them.
struct Shapes {
  Shape activeFile{LineLayout(R"((" The active file is ", A59))"), 1, "a FILENAME line"};
  Shape activeFileName{LineLayout(R"((1X, A79))"), 1, "the name of the active file"};

  Shape recordsRead{LineLayout(R"((1X, I6, " records were read."))"), 1, "the \"records were read.\" line",
                    widened(R"((1X, I*, " records were read."))", 6, 1)};
  Shape incomplete{LineLayout(R"((1X, I6, " were missing one or more study variables."))"), 1,
                   "the \"were missing one or more study variables.\" line",
                   widened(R"((1X, I*, " were missing one or more study variables."))", 6, 1)};
  Shape complete{LineLayout(R"((1X, I6, " were complete."))"), 1, "the \"were complete.\" line",
                 widened(R"((1X, I*, " were complete."))", 6, 1)};
  Shape groups{LineLayout(R"((7X, " There were", I6, " cases (", F4.1, ") and", I6, " controls (", F4.1, ")."))"), 4,
               "the \"There were ... cases\" line",
               widened(R"((7X, " There were", I*, " cases (", F4.1, ") and", I*, " controls (", F4.1, ")."))", 6, 2)};
  Shape strata{LineLayout(R"(("  Stratum ", 15I4))"), 1, "a \"Stratum\" line of the stratum table",
               widened(R"(("  Stratum ", 15I*))", 4, 1, WidenedLayout::kWidest + 1)};
  Shape strataCases{LineLayout(R"(("    Cases ", 15I4))"), 1, "a \"Cases\" line of the stratum table",
                    widened(R"(("    Cases ", 15I*))", 4, 1, WidenedLayout::kWidest + 1)};
  Shape strataControls{LineLayout(R"((" Controls ", 15I4))"), 1, "a \"Controls\" line of the stratum table",
                       widened(R"((" Controls ", 15I*))", 4, 1, WidenedLayout::kWidest + 1)};
  Shape shapesHeading{LineLayout(R"(("     Cases  Controls    Strata"))"), 0,
                      "the heading of the table of stratum shapes"};
  Shape shapeRow{LineLayout(R"((1X, I9, I10, I10))"), 3, "a row of the table of stratum shapes"};

  Shape criterion{LineLayout(R"layout((" Convergence criterion = ", "MAX ABS((Bi[K]-Bi[K-1])/Bi[K])"))layout"), 0,
                  "the \"Convergence criterion\" line of the fit"};
  Shape tolerance{LineLayout(R"((" Iterations continue until ", "convergence criterion <=", F8.6))"), 1,
                  "the \"Iterations continue until\" line of the fit"};
  Shape step{LineLayout(R"((15X, " Step", I3, "   Convergence criterion =", F10.6))"), 2, "a step line of the fit"};
  Shape coefficients{LineLayout(R"((5X, G14.7, 5X, G14.7, 5X, G14.7, 5X, G14.7))"), 1,
                     "a line of coefficients of the fit"};

  Shape score{LineLayout(R"layout(("              Score statistic = ", F12.4, I8, " df  (P =", F6.4, ")"))layout"), 3,
              "the \"Score statistic\" line"};
  Shape likelihoodRatio{LineLayout(R"layout(("   Likelihood ratio statistic = ", F12.4, I8, " df  (P =", F6.4, ")"))layout"), 3,
                        "the \"Likelihood ratio statistic\" line"};
  Shape dependent{LineLayout(R"((25X, "Dependent Variable = ", 12A1))"), 1, "the \"Dependent Variable\" line"};
  Shape coefficientTitles{LineLayout(R"((14X, "  Coefficient    Standard       Coef/SE    ""P value"""))"), 0,
                          "the titles of the coefficient table"};
  Shape coefficientTitles2{LineLayout(R"((14X, "                   Error"))"), 0,
                           "the \"Error\" line of the coefficient table's titles"};
  Shape leadingFactor{LineLayout(R"((1X, 12A1, "*"))"), 1, "a leading factor of a product term"};
  Shape coefficientRow{LineLayout(R"((1X, 12A1, 1X, F11.4, F13.4, F15.4, F11.4))"), 5, "a coefficient row"};
  Shape coefficientDots{LineLayout(R"((1X, 12A1, 1X, F11.4, 10X, ".", 14X, ".", 10X, "."))"), 2,
                        "a coefficient row"};

  Shape level{LineLayout(R"((33X, F5.1, "-% Confidence limits"))"), 1, "the \"Confidence limits\" line"};
  Shape limitTitles{LineLayout(R"((24X, "Coefficient", 21X, "Odds ratio"))"), 0,
                    "the titles of the confidence limits"};
  Shape limitTitles2{LineLayout(R"((17X, "lower", 15X, "upper", 7X, "lower", 15X, "upper"))"), 0,
                     "the \"lower upper\" line of the confidence limits"};
  Shape limitTitles3{LineLayout(R"((17X, "limit", 15X, "limit", 7X, "limit", 15X, "limit"))"), 0,
                     "the \"limit\" line of the confidence limits"};
  Shape limitRow{LineLayout(R"((1X, 12A1, 3F10.4, 2X, 3F10.4))"), 7, "a row of confidence limits"};
  Shape limitTooBig{LineLayout(R"((1X, 12A1, 3F10.4, 9X, "Too big to print."))"), 4, "a row of confidence limits"};
  Shape limitDots{LineLayout(R"((1X, 12A1, 7X, ".", 9X, ".", 9X, ".", 11X, ".", 9X, ".", 9X, "."))"), 1,
                  "a row of confidence limits"};

  Shape lrHeading{LineLayout(R"((" H0:  coeff = 0    lr statistic (1 df)    P-value"))"), 0,
                  "the heading of an LR table"};
  Shape lrLeadingFactor{LineLayout(R"((2X, 12A1, "*"))"), 1, "a leading factor in an LR table"};
  Shape lrRow{LineLayout(R"((2X, 12A1, 1X, F15.4, F17.4))"), 3, "a row of an LR table"};
};

const Shapes& shapes() {
  static const Shapes kShapes;
  return kShapes;
}

PrintedNumber printed(const Field& field) {
  if (field.missing) return {};
  return {field.text, field.real};
}

std::optional<std::int32_t> count(const Field& field) {
  if (field.missing) return std::nullopt;
  return field.integer;
}

// A variable name as the report prints it (12 columns of the data file's
// name layout), when it is a name that MODEL could have been given.
std::optional<std::string> variableName(std::string_view columns) {
  if (columns.size() != static_cast<std::size_t>(kWordLength)) return std::nullopt;
  VariableName laidOut;
  std::copy(columns.begin(), columns.end(), laidOut.begin());
  const std::string plain = plainVariableName(laidOut);
  const NameCheck check = checkVariableName(plain);
  if (!check.legal || check.baseLength > kMaxBaseNameLength) return std::nullopt;
  if (layOutVariableName(plain, check.baseLength) != laidOut) return std::nullopt;
  return plain;
}

std::vector<std::string> factorsOf(const std::string& term) {
  std::vector<std::string> factors;
  std::size_t start = 0;
  for (std::size_t star = term.find('*'); star != std::string::npos; star = term.find('*', start)) {
    factors.push_back(term.substr(start, star - start));
    start = star + 1;
  }
  factors.push_back(term.substr(start));
  return factors;
}

std::string joined(const std::vector<std::string>& leading, const std::string& last) {
  std::string name;
  for (const std::string& factor : leading) name += factor + "*";
  return name + last;
}

// ---------------------------------------------------------------------------
// The order of the lines

class ResultsParser {
 public:
  ResultsParser(ByteSource& source, ResultsFile& results, ResultsReadError& error)
      : lines_(source), results_(results), error_(error) {}

  bool run() {
    results_ = ResultsFile{};
    decideForm();
    int firstForeign = 0;
    while (const Line* line = lines_.peek(0)) {
      if (results_.form == ResultsForm::File) {
        if (isAt(0, shapes_.activeFile)) {
          if (!readActiveFile()) return false;
        } else if (isEmptyAt(0) && isAt(1, shapes_.recordsRead)) {
          lines_.take();
          if (!readFit()) return false;
        } else if (isEmptyAt(0) && isAt(1, shapes_.lrHeading)) {
          lines_.take();
          if (!readLrTable()) return false;
        } else {
          // After an empty line, the line that follows it is out of place.
          const Line* misplaced = isEmptyAt(0) && lines_.peek(1) != nullptr ? lines_.peek(1) : line;
          return failAt(*misplaced, "a data summary, an LR table or a FILENAME line should begin here");
        }
        continue;
      }
      // A saved screen: messages, prompts and listings stand between the
      // results, and the empty line that begins a result may have been
      // taken by the prompt before it.
      if (isAt(0, shapes_.activeFile) || afterPrompt(shapes_.activeFile)) {
        if (!readActiveFile()) return false;
      } else if (isAt(0, shapes_.recordsRead)) {
        if (!readFit()) return false;
      } else if (isAt(0, shapes_.lrHeading)) {
        if (!readLrTable()) return false;
      } else {
        if (firstForeign == 0 && !isBlank(line->text)) firstForeign = line->number;
        lines_.take();
      }
    }
    if (results_.form == ResultsForm::Screen && results_.fits.empty() && results_.activeFiles.empty() &&
        firstForeign != 0) {
      return fail(firstForeign, "no results in the file: this line and those after it are not lines of results");
    }
    return true;
  }

 private:
  // A results file begins with a FILENAME line, or with the empty line and
  // the first line of a data summary or of an LR table, each written whole.
  void decideForm() {
    results_.form = ResultsForm::File;
    const Line* first = lines_.peek(0);
    if (first == nullptr || isAt(0, shapes_.activeFile)) return;
    if (isEmptyAt(0) && (isAt(1, shapes_.recordsRead) || isAt(1, shapes_.lrHeading))) return;
    results_.form = ResultsForm::Screen;
  }

  // The line as the writer made it: on the screen its first column, the
  // control blank, is gone.
  std::string written(const Line& line) const {
    if (results_.form == ResultsForm::Screen && !line.text.empty()) return " " + line.text;
    return line.text;
  }

  // A line of a results file is whole only with its line end.
  bool whole(const Line& line) const {
    return !line.overlong && (line.ended || results_.form == ResultsForm::Screen);
  }

  std::optional<std::vector<Field>> match(const Line& line, const Shape& shape) const {
    if (!whole(line)) return std::nullopt;
    const std::string text = written(line);
    ShapeMatch walk(text);
    if (walk.run(shape.layout) && walk.fields().size() >= shape.fewestFields) return std::move(walk.fields());
    for (const LineLayout& layout : shape.wider) {
      ShapeMatch wider(text);
      if (wider.run(layout) && wider.fields().size() >= shape.fewestFields) return std::move(wider.fields());
    }
    return std::nullopt;
  }

  bool isAt(std::size_t ahead, const Shape& shape) {
    const Line* line = lines_.peek(ahead);
    return line != nullptr && match(*line, shape).has_value();
  }

  // On a saved screen without the typed commands, a result line that does
  // not begin with an empty line stands on the line of the prompts before
  // it. When the rest is such a line, the prompts are taken off.
  bool afterPrompt(const Shape& shape) {
    Line& line = lines_.front();
    const std::size_t prompts = line.text.find_first_not_of('>');
    if (prompts == 0 || prompts == std::string::npos) return false;
    Line rest = line;
    rest.text.erase(0, prompts);
    if (!match(rest, shape)) return false;
    line = std::move(rest);
    return true;
  }

  bool isEmptyAt(std::size_t ahead) {
    const Line* line = lines_.peek(ahead);
    return line != nullptr && whole(*line) && isBlank(line->text);
  }

  bool fail(int line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  bool failAt(const Line& line, std::string_view what) {
    if (results_.form == ResultsForm::File && !line.ended) {
      return fail(line.number, "the results are cut short: the file ends in the middle of this line");
    }
    return fail(line.number, "this line cannot be placed: " + std::string(what));
  }

  bool cutShort(std::string_view what) {
    return fail(lines_.lastNumber(),
                "the results are cut short: the file ends after this line, where " + std::string(what) +
                    " should follow");
  }

  // Takes the next line, which must have the shape.
  bool expect(const Shape& shape, std::vector<Field>& fields, int& number) {
    const Line* line = lines_.peek(0);
    if (line == nullptr) return cutShort(shape.description);
    std::optional<std::vector<Field>> matched = match(*line, shape);
    if (!matched) return failAt(*line, std::string(shape.description) + " should stand here");
    fields = std::move(*matched);
    number = line->number;
    lines_.take();
    return true;
  }

  bool expect(const Shape& shape, std::vector<Field>& fields) {
    int number = 0;
    return expect(shape, fields, number);
  }

  bool expect(const Shape& shape) {
    std::vector<Field> fields;
    return expect(shape, fields);
  }

  bool expectEmpty() {
    const Line* line = lines_.peek(0);
    if (line == nullptr) return cutShort("an empty line");
    if (!isEmptyAt(0)) return failAt(*line, "an empty line should stand here");
    lines_.take();
    return true;
  }

  bool expectName(const Field& field, int line, std::string& name) {
    std::optional<std::string> plain = variableName(field.raw);
    if (!plain) return fail(line, "\"" + field.text + "\" is not a variable name");
    name = std::move(*plain);
    return true;
  }

  bool readActiveFile() {
    std::vector<Field> fields;
    int number = 0;
    if (!expect(shapes_.activeFile, fields, number)) return false;
    ActiveFileNote note{number, fields.at(0).text};
    // A name of more than 59 characters stands on a line of its own.
    if (note.name.empty()) {
      if (!expect(shapes_.activeFileName, fields)) return false;
      note.name = fields.at(0).text;
      if (note.name.empty()) return fail(number, "the FILENAME line names no file");
    }
    results_.activeFiles.push_back(std::move(note));
    if (results_.form == ResultsForm::File) return expectEmpty();
    if (isEmptyAt(0)) lines_.take();
    return true;
  }

  bool checkTotal(int line, std::optional<std::int32_t> total, std::optional<std::int32_t> a,
                  std::optional<std::int32_t> b, std::string_view what) {
    if (!total || !a || !b) return true;
    if (static_cast<std::int64_t>(*a) + *b == *total) return true;
    return fail(line, "the counts do not add up: " + std::string(what));
  }

  bool readDataSummary(FitRecord& fit, int& groupsLine) {
    DataSummary& summary = fit.summary;
    std::vector<Field> fields;
    int number = 0;
    if (!expect(shapes_.recordsRead, fields, number)) return false;
    fit.line = number;
    summary.recordsRead = count(fields.at(0));
    if (!expect(shapes_.incomplete, fields, number)) return false;
    summary.incompleteRecords = count(fields.at(0));
    if (!expect(shapes_.complete, fields, number)) return false;
    summary.completeRecords = count(fields.at(0));
    if (!checkTotal(number, summary.recordsRead, summary.incompleteRecords, summary.completeRecords,
                    "the records read are not those missing a variable and those complete")) {
      return false;
    }
    if (!expect(shapes_.groups, fields, groupsLine)) return false;
    summary.cases = count(fields.at(0));
    summary.caseCode = printed(fields.at(1));
    summary.controls = count(fields.at(2));
    summary.controlCode = printed(fields.at(3));
    return checkTotal(groupsLine, summary.completeRecords, summary.cases, summary.controls,
                      "the complete records are not the cases and the controls");
  }

  // The table of stratum shapes: a row for each pair of counts, in their
  // order.
  bool readStratumShapes(FitRecord& fit, int groupsLine) {
    if (!expectEmpty() || !expect(shapes_.shapesHeading)) return false;
    std::int64_t cases = 0;
    std::int64_t controls = 0;
    std::int64_t strata = 0;
    while (const Line* line = lines_.peek(0)) {
      std::optional<std::vector<Field>> row = match(*line, shapes_.shapeRow);
      if (!row) break;
      const StratumShape shape{row->at(0).integer, row->at(1).integer, row->at(2).integer};
      const std::vector<StratumShape>& earlier = fit.summary.shapes;
      if (shape.cases < 0 || shape.controls < 0 || shape.strata < 1 ||
          (!earlier.empty() && std::make_pair(earlier.back().cases, earlier.back().controls) >=
                                   std::make_pair(shape.cases, shape.controls))) {
        return failAt(*line, "a row of the table of stratum shapes, after those of fewer cases and controls, should stand here");
      }
      cases += static_cast<std::int64_t>(shape.cases) * shape.strata;
      controls += static_cast<std::int64_t>(shape.controls) * shape.strata;
      strata += shape.strata;
      fit.summary.shapes.push_back(shape);
      lines_.take();
    }
    if (fit.summary.shapes.empty()) {
      const Line* line = lines_.peek(0);
      return line == nullptr ? cutShort("a row of the table of stratum shapes")
                             : failAt(*line, "a row of the table of stratum shapes should stand here");
    }
    if (strata > std::numeric_limits<std::int32_t>::max()) return fail(groupsLine, "the table counts too many strata");
    fit.summary.strata = static_cast<std::int32_t>(strata);
    if (fit.summary.cases && fit.summary.controls && (cases != *fit.summary.cases || controls != *fit.summary.controls)) {
      return fail(groupsLine, "the table of stratum shapes counts other numbers of cases and controls");
    }
    return true;
  }

  // Blocks of 15 strata, the last one shorter; or the table of their shapes.
  bool readStratumTable(FitRecord& fit, int groupsLine) {
    if (isEmptyAt(0) && isAt(1, shapes_.shapesHeading)) return readStratumShapes(fit, groupsLine);
    std::int64_t cases = 0;
    std::int64_t controls = 0;
    bool countsKnown = true;
    std::size_t blockSize = 0;
    do {
      if (blockSize != 0 && blockSize < static_cast<std::size_t>(kStrataPerBlock)) {
        return fail(lines_.peek(1)->number, "a block of the stratum table follows one of fewer than 15 strata");
      }
      std::vector<Field> ids;
      std::vector<Field> caseCounts;
      std::vector<Field> controlCounts;
      int casesLine = 0;
      int controlsLine = 0;
      if (!expectEmpty() || !expect(shapes_.strata, ids) || !expect(shapes_.strataCases, caseCounts, casesLine) ||
          !expect(shapes_.strataControls, controlCounts, controlsLine)) {
        return false;
      }
      if (caseCounts.size() != ids.size()) return fail(casesLine, "the line counts another number of strata");
      if (controlCounts.size() != ids.size()) return fail(controlsLine, "the line counts another number of strata");
      for (std::size_t k = 0; k < ids.size(); ++k) {
        countsKnown = countsKnown && !caseCounts.at(k).missing && !controlCounts.at(k).missing;
        cases += caseCounts.at(k).integer;
        controls += controlCounts.at(k).integer;
      }
      blockSize = ids.size();
      fit.summary.strata += static_cast<std::int32_t>(ids.size());
    } while (isEmptyAt(0) && isAt(1, shapes_.strata));
    if (countsKnown && fit.summary.cases && fit.summary.controls &&
        (cases != *fit.summary.cases || controls != *fit.summary.controls)) {
      return fail(groupsLine, "the stratum table counts other numbers of cases and controls");
    }
    return true;
  }

  // The header, the step lines (2, 3, ...) and, under SWITCH ON, the lines
  // of coefficients after every step that did not converge. Each group of
  // coefficient lines holds the same number of values, four to a line.
  bool readProgress(FitRecord& fit, std::vector<std::size_t>& groups) {
    std::vector<Field> fields;
    if (!expectEmpty() || !expect(shapes_.criterion) || !expect(shapes_.tolerance, fields) || !expectEmpty()) {
      return false;
    }
    fit.tolerance = printed(fields.at(0));
    groups.assign(1, 0);
    bool lineFull = true;
    for (;;) {
      const Line* line = lines_.peek(0);
      if (line == nullptr) break;
      if (std::optional<std::vector<Field>> step = match(*line, shapes_.step)) {
        const int expected = fit.lastStep == 0 ? 2 : fit.lastStep + 1;
        if (step->at(0).missing || step->at(0).integer != expected) {
          return failAt(*line, "the step line of step " + std::to_string(expected) + " should stand here");
        }
        fit.lastStep = expected;
        groups.push_back(0);
        lineFull = true;
      } else if (std::optional<std::vector<Field>> values = match(*line, shapes_.coefficients)) {
        if (!lineFull) return failAt(*line, "a line of coefficients follows one that is not full");
        groups.back() += values->size();
        lineFull = values->size() == static_cast<std::size_t>(kCoefficientsPerLine);
      } else {
        break;
      }
      lines_.take();
    }
    return true;
  }

  // Every step that did not converge shows all the coefficients.
  bool checkProgress(const FitRecord& fit, const std::vector<std::size_t>& groups) {
    const std::size_t shown = groups.front();
    for (std::size_t k = 1; k + 1 < groups.size(); ++k) {
      if (groups.at(k) != shown) {
        return fail(fit.line, "the fit shows different numbers of coefficients after its steps");
      }
    }
    if (fit.outcome != FitOutcome::Reported) return true;
    if (groups.size() > 1 && groups.back() != 0) {
      return fail(fit.line, "the fit shows coefficients after the step at which it converged");
    }
    if (shown != 0 && shown != fit.terms.size()) {
      return fail(fit.line, "the fit shows another number of coefficients than the report has terms");
    }
    return true;
  }

  // The rows of a table of terms: the leading factors of a product term
  // stand on lines of their own, each name followed by '*', before the row
  // of its last factor. Takes rows while they come; `onRow` gets the term's
  // name, its line, the shape of its row and the fields. The factors of a
  // product term still waiting for their last are left in `leading`.
  template <typename OnRow>
  bool readTermRows(const Shape& factorShape, const std::vector<const Shape*>& rowShapes,
                    std::vector<std::string>& leading, OnRow onRow) {
    while (const Line* line = lines_.peek(0)) {
      const int number = line->number;
      std::string name;
      if (std::optional<std::vector<Field>> factor = match(*line, factorShape)) {
        if (!expectName(factor->at(0), number, name)) return false;
        leading.push_back(std::move(name));
        lines_.take();
        continue;
      }
      std::optional<std::vector<Field>> fields;
      const Shape* rowShape = nullptr;
      for (const Shape* shape : rowShapes) {
        if ((fields = match(*line, *shape))) {
          rowShape = shape;
          break;
        }
      }
      if (!fields) return true;
      if (!expectName(fields->at(0), number, name)) return false;
      lines_.take();
      onRow(joined(leading, name), number, *rowShape, *fields);
      leading.clear();
    }
    return true;
  }

  bool readCoefficientTable(FitRecord& fit, std::vector<bool>& dotted) {
    std::vector<std::string> leading;
    const bool read = readTermRows(
        shapes_.leadingFactor, {&shapes_.coefficientRow, &shapes_.coefficientDots}, leading,
        [&](std::string name, int number, const Shape& shape, const std::vector<Field>& fields) {
          TermResult term;
          term.name = std::move(name);
          term.line = number;
          term.coefficient = printed(fields.at(1));
          const bool dots = &shape == &shapes_.coefficientDots;
          if (!dots) {
            term.standardError = printed(fields.at(2));
            term.ratio = printed(fields.at(3));
            term.pValue = printed(fields.at(4));
          }
          fit.terms.push_back(std::move(term));
          dotted.push_back(dots);
        });
    if (!read) return false;
    const Line* next = lines_.peek(0);
    if (next == nullptr) return cutShort(leading.empty() ? "a coefficient row" : "the row of a product term's last factor");
    if (!leading.empty()) return failAt(*next, "the last factor of a product term should stand here");
    if (!isEmptyAt(0)) return failAt(*next, "a coefficient row should stand here");
    const std::size_t rows = fit.terms.size();
    if (rows != static_cast<std::size_t>(fit.degreesOfFreedom)) {
      return fail(next->number, "the coefficient table has " + std::to_string(rows) +
                                    " rows where the statistics count " + std::to_string(fit.degreesOfFreedom) +
                                    " degrees of freedom");
    }
    return true;
  }

  bool readLimitRow(TermResult& term, bool dotted) {
    const std::vector<std::string> factors = factorsOf(term.name);
    std::vector<Field> fields;
    int number = 0;
    for (std::size_t k = 0; k + 1 < factors.size(); ++k) {
      std::string name;
      if (!expect(shapes_.leadingFactor, fields, number) || !expectName(fields.at(0), number, name)) return false;
      if (name != factors.at(k)) return fail(number, "the factors differ from those of the coefficient table");
    }
    const Line* line = lines_.peek(0);
    if (line == nullptr) return cutShort("a row of confidence limits");
    number = line->number;
    std::optional<std::vector<Field>> row = match(*line, shapes_.limitRow);
    std::optional<std::vector<Field>> tooBig = row ? std::nullopt : match(*line, shapes_.limitTooBig);
    std::optional<std::vector<Field>> dots = row || tooBig ? std::nullopt : match(*line, shapes_.limitDots);
    if (!row && !tooBig && !dots) return failAt(*line, "a row of confidence limits should stand here");
    fields = std::move(row ? *row : tooBig ? *tooBig : *dots);
    lines_.take();
    std::string name;
    if (!expectName(fields.at(0), number, name)) return false;
    if (name != factors.back()) return fail(number, "the row names another term than the coefficient table");
    if (dots.has_value() != dotted) {
      return fail(number, "the row shows dots where the coefficient table does not, or the other way round");
    }
    if (dots) return true;
    const PrintedNumber coefficient = printed(fields.at(2));
    if (!coefficient.missing() && !term.coefficient.missing() && coefficient.value != term.coefficient.value) {
      return fail(number, "the coefficient differs from that of the coefficient table");
    }
    term.lowerLimit = printed(fields.at(1));
    term.upperLimit = printed(fields.at(3));
    if (tooBig) {
      term.oddsRatiosTooBig = true;
    } else {
      term.oddsRatioLower = printed(fields.at(4));
      term.oddsRatio = printed(fields.at(5));
      term.oddsRatioUpper = printed(fields.at(6));
    }
    return true;
  }

  bool readReport(FitRecord& fit) {
    std::vector<Field> fields;
    int number = 0;
    if (!expectEmpty()) return false;
    if (isAt(0, shapes_.score)) {
      if (!expect(shapes_.score, fields, number)) return false;
      if (fields.at(1).missing) return fail(number, "the degrees of freedom are not printed");
      fit.hasStatistics = true;
      fit.scoreStatistic = printed(fields.at(0));
      fit.degreesOfFreedom = fields.at(1).integer;
      fit.scoreP = printed(fields.at(2));
      if (!expect(shapes_.likelihoodRatio, fields, number)) return false;
      if (fields.at(1).missing || fields.at(1).integer != fit.degreesOfFreedom) {
        return fail(number, "the two statistics have different degrees of freedom");
      }
      fit.lrStatistic = printed(fields.at(0));
      fit.lrP = printed(fields.at(2));
      if (!expectEmpty()) return false;
    }
    if (!expect(shapes_.dependent, fields, number) || !expectName(fields.at(0), number, fit.dependent)) return false;
    if (!expectEmpty() || !expect(shapes_.coefficientTitles) || !expect(shapes_.coefficientTitles2) ||
        !expectEmpty()) {
      return false;
    }
    std::vector<bool> dotted;
    if (!readCoefficientTable(fit, dotted)) return false;
    if (!expectEmpty() || !expect(shapes_.level, fields) || !expect(shapes_.limitTitles) ||
        !expect(shapes_.limitTitles2) || !expect(shapes_.limitTitles3) || !expectEmpty()) {
      return false;
    }
    fit.level = printed(fields.at(0));
    for (std::size_t i = 0; i < fit.terms.size(); ++i) {
      if (!readLimitRow(fit.terms.at(i), dotted.at(i))) return false;
    }
    return true;
  }

  // The data summary, the stratum table, the fit's progress and the report;
  // without the report, the fit failed and its message went to the screen.
  bool readFit() {
    FitRecord fit;
    fit.number = static_cast<int>(results_.fits.size()) + 1;
    int groupsLine = 0;
    std::vector<std::size_t> groups;
    if (!readDataSummary(fit, groupsLine) || !readStratumTable(fit, groupsLine) || !readProgress(fit, groups)) {
      return false;
    }
    if (isEmptyAt(0) && (isAt(1, shapes_.score) || isAt(1, shapes_.dependent))) {
      fit.outcome = FitOutcome::Reported;
      if (!readReport(fit)) return false;
    } else {
      fit.outcome = FitOutcome::Failed;
      if (results_.form == ResultsForm::Screen) fit.failureMessage = messageAfterFailure();
    }
    if (!checkProgress(fit, groups)) return false;
    results_.fits.push_back(std::move(fit));
    return true;
  }

  // The screen shows the message of a failed fit next, after one empty line.
  std::string messageAfterFailure() {
    const std::size_t at = isEmptyAt(0) ? 1 : 0;
    const Line* line = lines_.peek(at);
    if (line == nullptr || isEmptyAt(at) || isAt(at, shapes_.recordsRead) || isAt(at, shapes_.lrHeading) ||
        isAt(at, shapes_.activeFile)) {
      return {};
    }
    return std::string(withoutBlanks(line->text));
  }

  bool readLrTable() {
    LrTable table;
    std::vector<Field> heading;
    if (!expect(shapes_.lrHeading, heading, table.line)) return false;
    std::vector<std::string> leading;
    const bool read = readTermRows(shapes_.lrLeadingFactor, {&shapes_.lrRow}, leading,
                                   [&](std::string name, int, const Shape&, const std::vector<Field>& fields) {
                                     table.rows.push_back({std::move(name), printed(fields.at(1)), printed(fields.at(2))});
                                   });
    if (!read) return false;
    if (!leading.empty()) {
      const Line* next = lines_.peek(0);
      if (next == nullptr) return cutShort("the row of a product term's last factor");
      return failAt(*next, "the last factor of a product term should stand here");
    }
    return attachLrTable(std::move(table));
  }

  // LR tests the last fit that ESTIMATE completed. Every ESTIMATE that
  // prints a data summary replaces that fit, and one that fails leaves none
  // to test; so the table belongs to the last fit of the file, or, when the
  // file holds no fit before it, to a fit that is not in the file.
  bool attachLrTable(LrTable table) {
    if (results_.fits.empty()) {
      FitRecord fit;
      fit.number = 1;
      fit.line = table.line;
      fit.outcome = FitOutcome::LrTableOnly;
      results_.fits.push_back(std::move(fit));
    }
    FitRecord& fit = results_.fits.back();
    if (fit.outcome == FitOutcome::Failed) {
      return fail(table.line, "an LR table cannot follow a fit that failed");
    }
    std::vector<std::string> names;
    if (fit.outcome == FitOutcome::Reported) {
      if (fit.terms.size() < 2) return fail(table.line, "an LR table cannot follow a fit of fewer than two terms");
      for (const TermResult& term : fit.terms) names.push_back(term.name);
    } else {
      for (const LrTable& earlier : fit.lrTables) {
        if (earlier.rows.size() > names.size()) {
          names.clear();
          for (const LrRow& row : earlier.rows) names.push_back(row.term);
        }
      }
    }
    const bool namesKnown = fit.outcome == FitOutcome::Reported;
    if (namesKnown && table.rows.size() > names.size()) {
      return fail(table.line, "the LR table has more rows than the fit has terms");
    }
    for (std::size_t k = 0; k < table.rows.size() && k < names.size(); ++k) {
      if (table.rows.at(k).term != names.at(k)) {
        return fail(table.line, "the LR table names " + table.rows.at(k).term + " where the fit's term " +
                                    std::to_string(k + 1) + " is " + names.at(k));
      }
    }
    fit.lrTables.push_back(std::move(table));
    return true;
  }

  const Shapes& shapes_ = shapes();
  LineStream lines_;
  ResultsFile& results_;
  ResultsReadError& error_;
};

}  // namespace

std::string plainDecimal(const PrintedNumber& number) {
  const std::string& digits = number.digits;
  if (digits.empty()) return digits;
  const std::size_t digitsStart = digits.front() == '-' ? 1 : 0;
  if (digits.find('.') != digitsStart) return digits;
  // Built by appending: GCC 12 sees a false overlap in an insertion here.
  std::string text(digits, 0, digitsStart);
  text.push_back('0');
  text.append(digits, digitsStart);
  return text;
}

bool readResultsFile(ByteSource& source, ResultsFile& results, ResultsReadError& error) {
  error = ResultsReadError{};
  return ResultsParser(source, results, error).run();
}

}  // namespace pellucida
