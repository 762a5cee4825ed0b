// forestplot: the odds ratios of one fit of a results file as a forest plot,
// a standalone SVG picture that prints in black and white.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/results_reader.h"
#include "results_input.h"
#include "tool_arguments.h"
#include "tool_files.h"

namespace {

using namespace pellucida;

constexpr std::string_view kProgram = "forestplot";
constexpr std::string_view kUsage =
    "Usage: forestplot RESULTS.DAT [OUTPUT.svg] [--fit N] [--title TEXT] [--label TERM=TEXT]...\n"
    "Draws the odds ratios of one fit of a PELLUCIDA results file (or a saved\n"
    "screen) as a forest plot in SVG: a square at each odds ratio and a line\n"
    "between its confidence limits, on a log scale, and the odds ratios and\n"
    "limits as the report printed them. Without OUTPUT.svg the picture goes to\n"
    "the standard output.\n"
    "  --fit N            the N-th fit of the file (the default is the last)\n"
    "  --title TEXT       the title (by default the dependent variable, the level\n"
    "                     and the number of matched sets that inform the fit)\n"
    "  --label TERM=TEXT  show the term TERM (as the report names it, such as\n"
    "                     SPONT*INDUCED) as TEXT; repeatable\n"
    "  --help             show this text\n"
    "  --version          show the version\n";

// ---------------------------------------------------------------------------
// The picture's measures, in pixels

constexpr double kMargin = 24.0;
constexpr double kTitleY = 34.0;
constexpr double kSubtitleY = 56.0;
constexpr double kHeadingY = 88.0;
constexpr double kFirstRowTop = 100.0;
constexpr double kRowHeight = 28.0;
constexpr double kPlotWidth = 360.0;  // at the least
constexpr double kColumnGap = 20.0;
constexpr double kSquareSide = 11.0;
constexpr double kArrowLength = 7.0;
constexpr double kArrowHalfWidth = 5.0;
constexpr double kTickLength = 6.0;
// Widths of the characters of the 13-pixel text, a little generous: names
// are capitals, the values mostly digits.
constexpr double kNameCharWidth = 9.0;
constexpr double kValueCharWidth = 7.5;
constexpr double kTitleCharWidth = 10.0;
constexpr double kFontSize = 13.0;
constexpr std::string_view kFont = "DejaVu Sans, Arial, Helvetica, sans-serif";
// The scale shows at most six decades on each side of 1; beyond them a
// limit is drawn as an arrow at the edge and its value stands in the text.
constexpr int kWidestExponent = 6;
// Labels in plain decimals up to 10000 and down to 0.0001, as 1e5 beyond.
constexpr int kWidestDecimalLabel = 4;
// Room for the widest label between two ticks.
constexpr double kLeastTickSpacing = 46.0;

// ---------------------------------------------------------------------------
// Text

std::string fixedText(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string scientificText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 2);
  return std::string(buffer, result.ptr);
}

// The exponential of a coefficient or limit as the text column shows it:
// two decimals in the usual range, three significant digits in the exponent
// form outside it, and as exp(x) where it is beyond the range of numbers.
std::string ratioText(double logRatio) {
  const double ratio = std::exp(logRatio);
  if (std::isinf(ratio)) return "exp(" + fixedText(logRatio, 2) + ")";
  if (ratio == 0.0) return "0";
  if (ratio >= 0.01 && ratio < 10000.0) return fixedText(ratio, 2);
  return scientificText(ratio);
}

// Coordinates with two decimals, which is finer than any screen or printer.
std::string coordinate(double value) { return fixedText(value, 2); }

// Text content and attribute values with the markup characters escaped.
// What comes from the results file is variable names, which the reader
// has checked; everything else is this program's own UTF-8 text.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Text the user gives (a title, a label) as the picture's UTF-8: kept when
// it is UTF-8, its bytes taken as Latin-1 characters when it is not (as a
// Windows command line in its own code page gives accents); control
// characters, which XML cannot hold, become blanks.
// The bytes of the UTF-8 sequence that `lead` begins; 0 when no sequence
// begins with it.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // a continuation byte, or the lead of an overlong form
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

std::string userText(std::string_view text) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  bool utf8 = true;
  for (std::size_t k = 0; k < text.size() && utf8;) {
    const std::size_t length = sequenceLength(byte(k));
    utf8 = length != 0 && k + length <= text.size();
    for (std::size_t j = 1; utf8 && j < length; ++j) utf8 = (byte(k + j) >> 6) == 0x2;
    k += length;
  }
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = byte(k);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c < 0x80 || utf8) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string upperCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The texts --label gives the terms, by the term as the report names it;
// a term typed in small letters is the same term.
class Labels {
 public:
  void add(std::string_view term, std::string_view text) { labels_[upperCased(term)] = userText(text); }
  const std::string* of(const std::string& term) const {
    const auto found = labels_.find(term);
    return found == labels_.end() ? nullptr : &found->second;
  }
  // The first term labelled that the fit does not have; nothing when it has all.
  std::optional<std::string> unknownIn(const FitRecord& fit) const {
    for (const auto& label : labels_) {
      const std::string& term = label.first;
      const bool known = std::any_of(fit.terms.begin(), fit.terms.end(), [&](const TermResult& t) { return t.name == term; });
      if (!known) return term;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> labels_;
};

// What the command line changes in the picture.
struct Wording {
  std::optional<std::string> title;
  Labels labels;
};

// ---------------------------------------------------------------------------
// The log scale

// A tick value m x 10^k, m being 1, 2 or 5.
struct Tick {
  int mantissa = 1;
  int exponent = 0;

  double logValue() const { return std::log(static_cast<double>(mantissa)) + exponent * std::log(10.0); }
  bool needsExponent() const { return exponent > kWidestDecimalLabel || exponent < -kWidestDecimalLabel; }
  // In plain decimals, or with its exponent (1e-6, 1e0, 1e6).
  std::string label(bool exponentForm) const {
    // Built by appending: GCC 12 at -O3 misreports an overlap inside the
    // standard library for a string added to a temporary one.
    const char digit = static_cast<char>('0' + mantissa);
    std::string text;
    if (exponentForm) {
      text += digit;
      text += 'e';
      text += std::to_string(exponent);
    } else if (exponent >= 0) {
      text += digit;
      text.append(static_cast<std::size_t>(exponent), '0');
    } else {
      text = "0.";
      text.append(static_cast<std::size_t>(-exponent - 1), '0');
      text += digit;
    }
    return text;
  }
};

// The ticks of a sequence (1, 2, 5 or 1 alone in every decade) from the
// largest at or below `low` to the smallest at or above `high` (natural logs).
std::vector<Tick> ticksAround(double low, double high, const std::vector<int>& mantissas) {
  std::vector<Tick> all;
  for (int k = -kWidestExponent - 1; k <= kWidestExponent; ++k) {
    for (const int m : mantissas) all.push_back({m, k});
  }
  all.push_back({1, kWidestExponent + 1});
  std::size_t first = 0;
  while (first + 1 < all.size() && all.at(first + 1).logValue() <= low + 1e-12) ++first;
  std::size_t last = all.size() - 1;
  while (last > first && all.at(last - 1).logValue() >= high - 1e-12) --last;
  return {all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

struct Scale {
  std::vector<Tick> ticks;
  // All labels in one notation: with exponents when any tick needs one.
  bool exponentLabels = false;
  double left = 0.0;  // pixels of the plot's edges
  double right = 0.0;
  double low = 0.0;  // natural logs of the values at the edges
  double high = 0.0;

  double x(double logValue) const { return left + (logValue - low) / (high - low) * (right - left); }
  bool shows(double logValue) const { return logValue >= low - 1e-12 && logValue <= high + 1e-12; }
};

// From the smallest and largest natural logs to be shown: a 1-2-5 scale over
// up to two and a half decades, powers of ten beyond, never further than
// six decades from 1, and always with 1 well inside.
Scale scaleFor(double low, double high, double left) {
  const double widest = kWidestExponent * std::log(10.0);
  low = std::clamp(std::min(low, std::log(0.5)), -widest, 0.0);
  high = std::clamp(std::max(high, std::log(2.0)), 0.0, widest);
  Scale scale;
  scale.ticks = ticksAround(low, high, {1, 2, 5});
  if (scale.ticks.back().logValue() - scale.ticks.front().logValue() > 2.5 * std::log(10.0)) {
    scale.ticks = ticksAround(low, high, {1});
  }
  scale.left = left;
  scale.right = left + std::max(kPlotWidth, kLeastTickSpacing * static_cast<double>(scale.ticks.size() - 1));
  scale.low = scale.ticks.front().logValue();
  scale.high = scale.ticks.back().logValue();
  scale.exponentLabels = std::any_of(scale.ticks.begin(), scale.ticks.end(), [](const Tick& t) { return t.needsExponent(); });
  return scale;
}

// ---------------------------------------------------------------------------
// The rows

// A term's marks, as natural logs: the printed coefficient and its printed
// limits, which stand where the printed odds ratios cannot (.0000, or
// asterisks); and the figures at the right.
struct Row {
  std::string name;
  std::optional<double> estimate;
  std::optional<double> lower;
  std::optional<double> upper;
  std::string figures;
};

std::optional<double> logOf(const PrintedNumber& number) {
  if (number.missing()) return std::nullopt;
  return number.value;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k) text += (k == 0 ? "" : std::string(between)) + parts.at(k);
  return text;
}

// The odds ratio and its limits as the report printed them. Where it
// printed none ("Too big to print.", asterisks) the figure is the
// exponential of the printed coefficient or limit, and a note says so;
// where that is not printed either, an ellipsis, and a note says so.
std::string figuresOf(const TermResult& term) {
  // Dots for everything but the coefficient: the term carries no information.
  if (term.standardError.missing() && term.lowerLimit.missing() && term.upperLimit.missing() &&
      term.oddsRatio.missing() && !term.oddsRatiosTooBig) {
    return "\u2026 (\u2026 to \u2026); no information: the report shows dots";
  }
  struct Figure {
    const PrintedNumber& ratio;
    const PrintedNumber& logValue;
    std::string_view name;
    std::string_view source;
  };
  const Figure figures[] = {{term.oddsRatio, term.coefficient, "odds ratio", "coefficient"},
                            {term.oddsRatioLower, term.lowerLimit, "lower limit", "limit"},
                            {term.oddsRatioUpper, term.upperLimit, "upper limit", "limit"}};
  std::vector<std::string> texts;
  std::vector<std::string> computed;
  std::vector<bool> absent;
  for (const Figure& figure : figures) {
    absent.push_back(figure.ratio.missing() && figure.logValue.missing());
    if (!figure.ratio.missing()) {
      texts.push_back(plainDecimal(figure.ratio));
    } else if (!figure.logValue.missing()) {
      texts.push_back(ratioText(figure.logValue.value));
      computed.push_back(std::string(figure.name) + " from the printed " + std::string(figure.source));
    } else {
      texts.push_back("\u2026");
    }
  }
  std::vector<std::string> notes;
  if (term.oddsRatiosTooBig && !computed.empty()) {
    notes.push_back("too big to print: exponentials of the printed coefficient and limits");
  } else if (!computed.empty()) {
    notes.push_back(joined(computed, ", ") + " (asterisks in the report)");
  }
  if (absent.at(0)) notes.push_back("coefficient not printed");
  if (absent.at(1) && absent.at(2)) {
    notes.push_back("limits not printed");
  } else if (absent.at(1)) {
    notes.push_back("lower limit not printed");
  } else if (absent.at(2)) {
    notes.push_back("upper limit not printed");
  }
  std::string text = texts.at(0) + " (" + texts.at(1) + " to " + texts.at(2) + ")";
  if (!notes.empty()) text += "; " + joined(notes, ", ");
  return text;
}

// The rows of the fit, a term shown under its label where one is given.
std::vector<Row> rowsOf(const FitRecord& fit, const Labels& labels) {
  std::vector<Row> rows;
  for (const TermResult& term : fit.terms) {
    const std::string* label = labels.of(term.name);
    rows.push_back({label != nullptr ? *label : term.name, logOf(term.coefficient), logOf(term.lowerLimit),
                    logOf(term.upperLimit), figuresOf(term)});
  }
  return rows;
}

// ---------------------------------------------------------------------------
// The picture

class Svg {
 public:
  void line(std::string_view cls, double x1, double y1, double x2, double y2, std::string_view style) {
    text_ += "<line class=\"" + std::string(cls) + "\" x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) +
             "\" x2=\"" + coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\" " + std::string(style) + "/>\n";
  }
  void square(double cx, double cy) {
    text_ += "<rect class=\"odds-ratio\" x=\"" + coordinate(cx - kSquareSide / 2) + "\" y=\"" +
             coordinate(cy - kSquareSide / 2) + "\" width=\"" + coordinate(kSquareSide) + "\" height=\"" +
             coordinate(kSquareSide) + "\" fill=\"#000000\"/>\n";
  }
  // An open arrowhead at (x, y) pointing left (direction -1) or right (+1).
  void arrow(std::string_view cls, double x, double y, int direction) {
    const double back = x - direction * kArrowLength;
    text_ += "<polyline class=\"" + std::string(cls) + "\" points=\"" + coordinate(back) + "," +
             coordinate(y - kArrowHalfWidth) + " " + coordinate(x) + "," + coordinate(y) + " " + coordinate(back) +
             "," + coordinate(y + kArrowHalfWidth) +
             "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"2\" stroke-linejoin=\"miter\"/>\n";
  }
  void label(std::string_view cls, double x, double y, std::string_view anchor, std::string_view content,
             std::string_view extra = "") {
    text_ += "<text class=\"" + std::string(cls) + "\" x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) +
             "\" text-anchor=\"" + std::string(anchor) + "\"" + (extra.empty() ? "" : " " + std::string(extra)) +
             ">" + escaped(content) + "</text>\n";
  }
  void raw(std::string_view text) { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// What the fit shows: the dependent variable, the method when it is
// Firth's penalised likelihood and `markFirth` says so, the level and the
// kind of the limits, and the matched sets that inform the fit (those left
// with a case and a control).
std::string fitShown(const FitRecord& fit, const std::string& level, bool markFirth) {
  const std::int32_t sets = fit.summary.informativeStrata.value_or(fit.summary.strata);
  const std::string method = markFirth && fit.method == FitMethod::Firth ? " (Firth)" : "";
  const std::string limits = fit.profileLimits ? "% profile limits, " : "% confidence limits, ";
  return fit.dependent + ": odds ratios" + method + " with " + level + limits + std::to_string(sets) + " matched sets";
}

// The method when it shows it, and the records and sets of the fit.
std::string fitDetails(const FitRecord& fit) {
  std::vector<std::string> details;
  if (fit.method == FitMethod::Firth) details.emplace_back("Firth's penalised likelihood");
  if (fit.summary.completeRecords) details.push_back(std::to_string(*fit.summary.completeRecords) + " complete records");
  const std::optional<std::int32_t> informative = fit.summary.informativeStrata;
  if (informative && *informative < fit.summary.strata) {
    details.push_back(std::to_string(fit.summary.strata - *informative) + " of " + std::to_string(fit.summary.strata) +
                      " sets without both a case and a control");
  }
  std::string text;
  for (const std::string& detail : details) text += (text.empty() ? "" : ", ") + detail;
  return text;
}

// Under the default title, where the fit comes from and its details. A
// title of the user's own takes the place of what the default one says,
// which the line below it then says instead: the kind of limits above all,
// since profile limits are not the Wald limits a reader would assume.
std::string subtitleOf(const FitRecord& fit, const std::string& level, bool titleGiven) {
  const std::string details = fitDetails(fit);
  if (titleGiven) return fitShown(fit, level, false) + (details.empty() ? "" : "; " + details);
  return "Fit " + std::to_string(fit.number) + " of the results file" + (details.empty() ? "" : ", " + details);
}

std::string picture(const FitRecord& fit, const Wording& wording) {
  const std::vector<Row> rows = rowsOf(fit, wording.labels);
  std::size_t longestName = 4;
  std::size_t longestValue = 0;
  double low = 0.0;
  double high = 0.0;
  for (const Row& row : rows) {
    longestName = std::max(longestName, row.name.size());
    longestValue = std::max(longestValue, row.figures.size());
    for (const std::optional<double>& x : {row.estimate, row.lower, row.upper}) {
      if (x && std::isfinite(*x)) {
        low = std::min(low, *x);
        high = std::max(high, *x);
      }
    }
  }
  const std::string level = fit.level.missing() ? "?" : plainDecimal(fit.level);
  const std::string valueHeading = "Odds ratio (" + level + "% limits)";
  longestValue = std::max(longestValue, valueHeading.size());

  const double nameLeft = kMargin;
  const double plotLeft = nameLeft + std::max(60.0, kNameCharWidth * static_cast<double>(longestName)) + kColumnGap;
  const Scale scale = scaleFor(low, high, plotLeft);
  const double plotRight = scale.right;
  const double valueLeft = plotRight + kColumnGap + kArrowLength;
  const double rowsBottom = kFirstRowTop + kRowHeight * static_cast<double>(rows.size());
  const double axisY = rowsBottom + 8.0;
  const double height = std::ceil(axisY + 56.0);

  const std::string title = wording.title.value_or(fitShown(fit, level, true));
  const std::string subtitle = subtitleOf(fit, level, wording.title.has_value());
  const double width = std::ceil(std::max(valueLeft + kValueCharWidth * static_cast<double>(longestValue),
                                          nameLeft + kTitleCharWidth * static_cast<double>(title.size())) +
                                 kMargin);

  Svg svg;
  const std::string w = coordinate(width);
  const std::string h = coordinate(height);
  svg.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.raw("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + h +
          "\" viewBox=\"0 0 " + w + " " + h + "\" font-family=\"" + std::string(kFont) + "\" font-size=\"" +
          coordinate(kFontSize) + "\" fill=\"#000000\">\n");
  svg.raw("<title>" + escaped("Forest plot: " + title) + "</title>\n");
  svg.raw("<desc>" + escaped(subtitle + ". Each square is the exponential of a printed coefficient, each line "
                                        "runs between the exponentials of its printed limits; an arrow marks a "
                                        "limit that is not printed or lies beyond the scale. The figures are the "
                                        "odds ratios and limits as the report printed them.") +
          "</desc>\n");
  svg.raw("<rect class=\"background\" x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n");
  svg.label("title", nameLeft, kTitleY, "start", title, "font-size=\"17\" font-weight=\"bold\"");
  svg.label("subtitle", nameLeft, kSubtitleY, "start", subtitle);
  svg.label("heading", nameLeft, kHeadingY, "start", "Term", "font-weight=\"bold\"");
  svg.label("heading", valueLeft, kHeadingY, "start", valueHeading, "font-weight=\"bold\"");

  // The scale: grid lines, the axis with its labelled ticks, the line at 1.
  svg.raw("<g class=\"axis\">\n");
  for (const Tick& tick : scale.ticks) {
    const double x = scale.x(tick.logValue());
    svg.line("grid", x, kFirstRowTop, x, axisY, "stroke=\"#c8c8c8\" stroke-width=\"1\"");
    svg.line("tick", x, axisY, x, axisY + kTickLength, "stroke=\"#000000\" stroke-width=\"1\"");
    svg.label("tick-label", x, axisY + kTickLength + 14.0, "middle", tick.label(scale.exponentLabels));
  }
  svg.line("axis-line", plotLeft, axisY, plotRight, axisY, "stroke=\"#000000\" stroke-width=\"1\"");
  svg.label("axis-title", (plotLeft + plotRight) / 2.0, axisY + kTickLength + 36.0, "middle", "Odds ratio (log scale)");
  svg.raw("</g>\n");
  svg.line("no-effect", scale.x(0.0), kFirstRowTop - 4.0, scale.x(0.0), axisY,
           "stroke=\"#000000\" stroke-width=\"1\" stroke-dasharray=\"5 4\"");

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows.at(i);
    const double y = kFirstRowTop + kRowHeight * (static_cast<double>(i) + 0.5);
    svg.raw("<g class=\"term\" id=\"term-" + std::to_string(i + 1) + "\">\n");
    svg.label("name", nameLeft, y + 4.5, "start", row.name);
    // Where the line ends: at a limit the scale shows, or at the edge with
    // an arrow when the limit is missing or beyond the scale.
    const bool lowerShown = row.lower && scale.shows(*row.lower);
    const bool upperShown = row.upper && scale.shows(*row.upper);
    const bool lineShown = !(row.lower && *row.lower > scale.high) && !(row.upper && *row.upper < scale.low);
    if (lineShown) {
      const double from = lowerShown ? scale.x(*row.lower) : scale.left;
      const double to = upperShown ? scale.x(*row.upper) : scale.right;
      svg.line("limits", from, y, to, y, "stroke=\"#000000\" stroke-width=\"2\"");
      if (!lowerShown) svg.arrow("open-lower", scale.left, y, -1);
      if (!upperShown) svg.arrow("open-upper", scale.right, y, 1);
    }
    if (row.estimate && scale.shows(*row.estimate)) {
      svg.square(scale.x(*row.estimate), y);
    } else if (row.estimate) {
      const bool above = *row.estimate > scale.high;
      svg.arrow(above ? "estimate-above" : "estimate-below", above ? scale.right : scale.left, y, above ? 1 : -1);
    }
    svg.label("value", valueLeft, y + 4.5, "start", row.figures);
    svg.raw("</g>\n");
  }
  svg.raw("</svg>\n");
  return svg.text();
}

// The fit to draw, or a message saying why there is none.
const FitRecord* chosenFit(const ResultsFile& results, std::optional<int> wanted, std::string& why) {
  if (results.fits.empty()) {
    why = "the file holds no fit";
    return nullptr;
  }
  const int count = static_cast<int>(results.fits.size());
  const int number = wanted.value_or(count);
  if (number > count) {
    why = "there is no fit " + std::to_string(number) + ": the file holds " + std::to_string(count);
    return nullptr;
  }
  const FitRecord& fit = results.fits.at(static_cast<std::size_t>(number - 1));
  const std::string which = "fit " + std::to_string(number) + (wanted ? "" : ", the last,");
  if (fit.outcome == FitOutcome::Failed) {
    why = which + " failed: it has no report" + (wanted ? "" : " (choose another with --fit)");
  } else if (fit.outcome == FitOutcome::LrTableOnly) {
    why = which + " is only an LR table: its report is not in the file";
  } else if (fit.outcome == FitOutcome::Separated) {
    why = which + " has no estimates: the data are separated (PENALTY FIRTH gives finite ones)";
  } else if (fit.terms.empty()) {
    why = which + " has no terms";
  } else {
    return &fit;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::vector<std::string> paths;
  std::optional<int> wanted;
  Wording wording;
  const auto readOption = [&wanted, &wording](const std::string& option, tools::OptionValues& values) {
    if (option != "--fit" && option != "--title" && option != "--label") return tools::OptionResult::Unknown;
    const std::string* text = values.take();
    if (option == "--fit") {
      int number = 0;
      const auto [end, ec] = text == nullptr ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                                             : std::from_chars(text->data(), text->data() + text->size(), number);
      if (ec != std::errc() || end != text->data() + text->size() || number < 1) {
        tools::writeError(kProgram, "--fit needs the number of a fit, counted from 1");
        return tools::OptionResult::Refused;
      }
      wanted = number;
      return tools::OptionResult::Taken;
    }
    if (option == "--title") {
      if (text == nullptr) {
        tools::writeError(kProgram, "--title needs the text of the title");
        return tools::OptionResult::Refused;
      }
      wording.title = userText(*text);
      return tools::OptionResult::Taken;
    }
    const std::size_t equals = text == nullptr ? std::string::npos : text->find('=');
    if (equals == std::string::npos || equals == 0) {
      tools::writeError(kProgram, "--label needs TERM=TEXT, such as SPONT=\"Prior spontaneous abortions\"");
      return tools::OptionResult::Refused;
    }
    wording.labels.add(std::string_view(*text).substr(0, equals), std::string_view(*text).substr(equals + 1));
    return tools::OptionResult::Taken;
  };
  if (const auto status = tools::readArguments({kProgram, kUsage, 1, 2, "Forest Plots of PELLUCIDA Fits"}, arguments,
                                               readOption, paths)) {
    return *status;
  }
  const std::string& input = paths.at(0);
  const std::string output = paths.size() == 2 ? paths.at(1) : std::string();
  if (!output.empty() && !tools::checkOutput(kProgram, input, output)) return 1;
  ResultsFile results;
  if (!tools::readResults(kProgram, input, results)) return 1;
  std::string why;
  const FitRecord* fit = chosenFit(results, wanted, why);
  if (fit == nullptr) {
    tools::writeError(kProgram, input + ": " + why);
    return 1;
  }
  if (const std::optional<std::string> unknown = wording.labels.unknownIn(*fit)) {
    std::vector<std::string> terms;
    for (const TermResult& term : fit->terms) terms.push_back(term.name);
    tools::writeError(kProgram, input + ": --label: fit " + std::to_string(fit->number) + " has no term " + *unknown +
                                    "; its terms are " + joined(terms, ", "));
    return 1;
  }
  return tools::writeOutput(kProgram, output, picture(*fit, wording)) ? 0 : 1;
}
