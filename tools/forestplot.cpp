// forestplot: the odds ratios of one fit of a results file as a forest plot,
// a standalone SVG picture that prints in black and white.
#include <algorithm>
#include <charconv>
#include <cmath>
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
    "Usage: forestplot RESULTS.DAT [OUTPUT.svg] [--fit N]\n"
    "Draws the odds ratios of one fit of a PELLUCIDA results file (or a saved\n"
    "screen) as a forest plot in SVG: a square at each odds ratio and a line\n"
    "between its confidence limits, on a log scale. Without OUTPUT.svg the\n"
    "picture goes to the standard output.\n"
    "  --fit N    the N-th fit of the file (the default is the last)\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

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

// ---------------------------------------------------------------------------
// The log scale

// A tick value m x 10^k, m being 1, 2 or 5.
struct Tick {
  int mantissa = 1;
  int exponent = 0;

  double logValue() const { return std::log(static_cast<double>(mantissa)) + exponent * std::log(10.0); }
  std::string label() const {
    // Built by appending: GCC 12 at -O3 misreports an overlap inside the
    // standard library for a string added to a temporary one.
    const char digit = static_cast<char>('0' + mantissa);
    std::string text;
    if (exponent > kWidestDecimalLabel || exponent < -kWidestDecimalLabel) {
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
  return scale;
}

// ---------------------------------------------------------------------------
// The rows

// A term's odds ratio and limits, as natural logs: the printed coefficient
// and its printed limits (the printed odds ratios can be .0000 or asterisks).
struct Row {
  std::string name;
  std::optional<double> estimate;
  std::optional<double> lower;
  std::optional<double> upper;

  std::string valueText() const {
    const auto ratio = [](const std::optional<double>& x) { return x ? ratioText(*x) : "\u2026"; };
    std::string text = ratio(estimate) + " (" + ratio(lower) + " to " + ratio(upper) + ")";
    std::vector<std::string> notes;
    if (!estimate) notes.push_back("coefficient not printed");
    if (!lower && !upper) {
      notes.push_back("limits not printed");
    } else if (!lower) {
      notes.push_back("lower limit not printed");
    } else if (!upper) {
      notes.push_back("upper limit not printed");
    }
    for (std::size_t k = 0; k < notes.size(); ++k) text += (k == 0 ? "; " : ", ") + notes.at(k);
    return text;
  }
};

std::optional<double> logOf(const PrintedNumber& number) {
  if (number.missing()) return std::nullopt;
  return number.value;
}

std::vector<Row> rowsOf(const FitRecord& fit) {
  std::vector<Row> rows;
  for (const TermResult& term : fit.terms) {
    rows.push_back({term.name, logOf(term.coefficient), logOf(term.lowerLimit), logOf(term.upperLimit)});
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

std::string picture(const FitRecord& fit) {
  const std::vector<Row> rows = rowsOf(fit);
  std::size_t longestName = 4;
  std::size_t longestValue = 0;
  double low = 0.0;
  double high = 0.0;
  for (const Row& row : rows) {
    longestName = std::max(longestName, row.name.size());
    longestValue = std::max(longestValue, row.valueText().size());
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

  const std::string title = fit.dependent + ": odds ratios with " + level + "% confidence limits, " +
                            std::to_string(fit.summary.strata) + " matched sets";
  std::string subtitle = "Fit " + std::to_string(fit.number) + " of the results file";
  if (fit.summary.completeRecords) subtitle += ", " + std::to_string(*fit.summary.completeRecords) + " complete records";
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
                                        "limit that is not printed or lies beyond the scale.") +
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
    svg.label("tick-label", x, axisY + kTickLength + 14.0, "middle", tick.label());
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
    svg.label("value", valueLeft, y + 4.5, "start", row.valueText());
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
  const auto readOption = [&wanted](const std::string& option, tools::OptionValues& values) {
    if (option != "--fit") return tools::OptionResult::Unknown;
    const std::string* text = values.take();
    int number = 0;
    const auto [end, ec] = text == nullptr ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                                           : std::from_chars(text->data(), text->data() + text->size(), number);
    if (ec != std::errc() || end != text->data() + text->size() || number < 1) {
      tools::writeError(kProgram, "--fit needs the number of a fit, counted from 1");
      return tools::OptionResult::Refused;
    }
    wanted = number;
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
  return tools::writeOutput(kProgram, output, picture(*fit)) ? 0 : 1;
}
