// forestplot on results files: a well-formed, self-contained SVG whose marks
// stand where the log scale puts the printed coefficients and limits, and
// which a real browser draws with the marks at those places.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/session_harness.h"
#include "tools/svg_checking.h"
#include "tools/tool_runner.h"

namespace pellucida::testing {
namespace {

const std::filesystem::path kSource(PELLUCIDA_SOURCE_DIR);
const std::filesystem::path kResults = kSource / "tests/results/fixtures";
const std::string kDemo = (kSource / "tests/examples/DEMO.expected.DAT").string();

struct Plot {
  std::string svg;
  XmlElement root;
};

// Draws fit `fit` (0: the default) of the file, under the title given if
// any, and parses the picture.
Plot plotOf(const std::string& file, int fit = 0, const char* title = nullptr) {
  ToolFolder folder;
  std::vector<std::string> arguments = {file};
  if (fit > 0) arguments.insert(arguments.end(), {"--fit", std::to_string(fit)});
  if (title != nullptr) arguments.insert(arguments.end(), {"--title", title});
  const ToolRun run = folder.run("forestplot", arguments);
  EXPECT_EQ(run.exitCode, 0) << file << ": " << run.err;
  EXPECT_EQ(run.err, "") << file;
  Plot plot;
  plot.svg = run.out;
  std::string error;
  EXPECT_TRUE(parseXml(plot.svg, plot.root, error)) << file << " fit " << fit << ": " << error;
  return plot;
}

double number(const XmlElement& element, std::string_view attribute) {
  const std::string text = element.attribute(attribute);
  EXPECT_FALSE(text.empty()) << element.name << " has no " << attribute;
  return std::strtod(text.c_str(), nullptr);
}

std::vector<const XmlElement*> withClass(const XmlElement& root, std::string_view cls) {
  std::vector<const XmlElement*> found;
  for (const XmlElement* element : root.descendants()) {
    if (element->attribute("class") == cls) found.push_back(element);
  }
  return found;
}

const XmlElement* childWithClass(const XmlElement& parent, std::string_view cls) {
  for (const XmlElement& child : parent.children) {
    if (child.attribute("class") == cls) return &child;
  }
  return nullptr;
}

// The log scale as the labelled ticks state it: x = origin + slope * ln(v).
struct Scale {
  double origin = 0.0;
  double slope = 0.0;
  double left = 0.0;
  double right = 0.0;
  double x(double logValue) const { return origin + slope * logValue; }
};

Scale scaleOf(const XmlElement& root) {
  const std::vector<const XmlElement*> labels = withClass(root, "tick-label");
  Scale scale;
  if (labels.size() < 2) {
    ADD_FAILURE() << "fewer than two labelled ticks";
    return scale;
  }
  const double firstLog = std::log(std::strtod(labels.front()->text.c_str(), nullptr));
  const double lastLog = std::log(std::strtod(labels.back()->text.c_str(), nullptr));
  scale.left = number(*labels.front(), "x");
  scale.right = number(*labels.back(), "x");
  scale.slope = (scale.right - scale.left) / (lastLog - firstLog);
  scale.origin = scale.left - scale.slope * firstLog;
  // Every other labelled tick stands where the same scale puts its label.
  for (const XmlElement* label : labels) {
    EXPECT_NEAR(number(*label, "x"), scale.x(std::log(std::strtod(label->text.c_str(), nullptr))), 0.011)
        << label->text;
  }
  return scale;
}

struct RowCase {
  const char* file;
  int fit;
  int term;  // from 1
  const char* name;
  // The printed coefficient and limits; nothing where none is printed.
  std::optional<double> estimate;
  std::optional<double> lower;
  std::optional<double> upper;
  const char* value;
};

// The marks of each row on the scale of its picture: the square at the
// exponential of the printed coefficient, the line between the
// exponentials of the printed limits, an open arrow at the edge for a
// limit that is missing or beyond the scale. The figures are the odds
// ratios and limits as the report printed them.
const RowCase kRows[] = {
    {"DEMO", 0, 1, "SPONT", 1.9517, 1.3320, 2.5714, "7.0408 (3.7887 to 13.0845)"},
    {"DEMO", 0, 2, "INDUCED", 1.3749, 0.7413, 2.0085, "3.9548 (2.0987 to 7.4523)"},
    {"DEMO", 0, 3, "SPONT*INDUCED", 0.1068, -0.6227, 0.8363, "1.1127 (0.5365 to 2.3078)"},
    // Dots: the coefficient without limits.
    {"PRODUCTS.DAT", 0, 1, "AGE", 0.0, std::nullopt, std::nullopt,
     "\u2026 (\u2026 to \u2026); no information: the report shows dots"},
    {"PRODUCTS.DAT", 0, 4, "SPONT*INDUCED*PARITY", 0.0314, -0.2071, 0.2699, "1.0319 (0.8129 to 1.3098)"},
    // An upper odds ratio printed as asterisks: its figure is the
    // exponential of the printed limit.
    {"LARGE.DAT", 1, 1, "S5", 9.9294, 6.4755, 13.3833,
     "20524.5618 (649.0430 to 6.49e+05); upper limit from the printed limit (asterisks in the report)"},
    // "Too big to print.": everything beyond the six decades of the scale.
    {"LARGE.DAT", 2, 1, "S100", 198.5876, 129.5100, 267.6651,
     "1.76e+86 (1.76e+56 to 1.76e+116); too big to print: exponentials of the printed coefficient and limits"},
    // An upper limit printed as asterisks.
    {"LARGE.DAT", 3, 1, "S45K", 89364.4876, 63277.1853, std::nullopt,
     "exp(89364.49) (exp(63277.19) to \u2026); too big to print: exponentials of the printed coefficient and "
     "limits, upper limit not printed"},
    {"LARGE.DAT", 3, 2, "INDUCED", 1.4090, 0.8157, 2.0023, "4.0919 (2.2607 to 7.4063)"},
};

std::string pathOf(const char* file) {
  return std::string(file) == "DEMO" ? kDemo : (kResults / file).string();
}

TEST(Forestplot, MarksStandWhereTheLogScalePutsThePrintedNumbers) {
  for (const RowCase& c : kRows) {
    const std::string where = std::string(c.file) + " fit " + std::to_string(c.fit) + " " + c.name;
    const Plot plot = plotOf(pathOf(c.file), c.fit);
    const Scale scale = scaleOf(plot.root);
    const std::vector<const XmlElement*> effect = withClass(plot.root, "no-effect");
    ASSERT_EQ(effect.size(), 1u) << where;
    EXPECT_NEAR(number(*effect.front(), "x1"), scale.x(0.0), 0.011) << where;
    EXPECT_EQ(effect.front()->attribute("x1"), effect.front()->attribute("x2")) << where;

    const std::vector<const XmlElement*> rows = withClass(plot.root, "term");
    ASSERT_GE(rows.size(), static_cast<std::size_t>(c.term)) << where;
    const XmlElement& row = *rows.at(static_cast<std::size_t>(c.term - 1));
    ASSERT_NE(childWithClass(row, "name"), nullptr) << where;
    EXPECT_EQ(childWithClass(row, "name")->text, c.name) << where;
    ASSERT_NE(childWithClass(row, "value"), nullptr) << where;
    EXPECT_EQ(childWithClass(row, "value")->text, c.value) << where;

    const double lowEnd = std::log(std::strtod(withClass(plot.root, "tick-label").front()->text.c_str(), nullptr));
    const double highEnd = std::log(std::strtod(withClass(plot.root, "tick-label").back()->text.c_str(), nullptr));
    const auto shown = [&](const std::optional<double>& x) { return x && *x >= lowEnd && *x <= highEnd; };

    const XmlElement* square = childWithClass(row, "odds-ratio");
    EXPECT_EQ(square != nullptr, shown(c.estimate)) << where;
    if (square != nullptr) {
      EXPECT_NEAR(number(*square, "x") + number(*square, "width") / 2, scale.x(*c.estimate), 0.011) << where;
    }
    const XmlElement* beyond = childWithClass(row, "estimate-above");
    EXPECT_EQ(beyond != nullptr, c.estimate && *c.estimate > highEnd) << where;

    const XmlElement* line = childWithClass(row, "limits");
    const bool lineExpected = !(c.lower && *c.lower > highEnd) && !(c.upper && *c.upper < lowEnd);
    ASSERT_EQ(line != nullptr, lineExpected) << where;
    if (line == nullptr) continue;
    EXPECT_NEAR(number(*line, "x1"), shown(c.lower) ? scale.x(*c.lower) : scale.left, 0.011) << where;
    EXPECT_NEAR(number(*line, "x2"), shown(c.upper) ? scale.x(*c.upper) : scale.right, 0.011) << where;
    EXPECT_EQ(childWithClass(row, "open-lower") != nullptr, !shown(c.lower)) << where;
    EXPECT_EQ(childWithClass(row, "open-upper") != nullptr, !shown(c.upper)) << where;
  }
}

TEST(Forestplot, TitleNamesTheDependentVariableTheLevelAndTheMatchedSets) {
  const Plot demo = plotOf(kDemo);
  ASSERT_EQ(withClass(demo.root, "title").size(), 1u);
  EXPECT_EQ(withClass(demo.root, "title").front()->text,
            "CASE: odds ratios with 90.0% confidence limits, 83 matched sets");
  EXPECT_EQ(withClass(demo.root, "subtitle").front()->text, "Fit 1 of the results file, 248 complete records");
  // The last fit is the default; --fit chooses another.
  const Plot last = plotOf((kResults / "LARGE.DAT").string());
  EXPECT_EQ(withClass(last.root, "title").front()->text, "CASE: odds ratios with 90.0% confidence limits, 83 matched sets");
  const Plot first = plotOf((kResults / "LARGE.DAT").string(), 1);
  EXPECT_EQ(withClass(first.root, "title").front()->text, "CASE: odds ratios with 95.0% confidence limits, 83 matched sets");
  // A Firth fit says so, and that its limits are profile limits.
  const Plot firth = plotOf((kResults / "THIN.DAT").string());
  EXPECT_EQ(withClass(firth.root, "title").front()->text,
            "CASE: odds ratios (Firth) with 95.0% profile limits, 83 matched sets");
  EXPECT_EQ(withClass(firth.root, "subtitle").front()->text,
            "Fit 3 of the results file, Firth's penalised likelihood, 248 complete records");
  const Plot plain = plotOf((kResults / "THIN.DAT").string(), 2);
  EXPECT_EQ(withClass(plain.root, "title").front()->text, "CASE: odds ratios with 95.0% confidence limits, 83 matched sets");
}

// A title of the user's own: the line below it says what the default title
// said, the kind of limits with it, and nothing of the results file.
TEST(Forestplot, UnderATitleGivenTheSubtitleSaysWhatTheDefaultTitleSaid) {
  struct Case {
    const char* file;
    int fit;
    const char* subtitle;
  };
  const Case cases[] = {
      {"THIN.DAT", 3,
       "CASE: odds ratios with 95.0% profile limits, 83 matched sets; Firth's penalised likelihood, 248 complete "
       "records"},
      {"THIN.DAT", 2, "CASE: odds ratios with 95.0% confidence limits, 83 matched sets; 248 complete records"},
  };
  for (const Case& c : cases) {
    const Plot plot = plotOf((kResults / c.file).string(), c.fit, "Infertility after abortion");
    EXPECT_EQ(withClass(plot.root, "title").front()->text, "Infertility after abortion") << c.fit;
    EXPECT_EQ(withClass(plot.root, "subtitle").front()->text, c.subtitle) << c.fit;
    EXPECT_EQ(plot.svg.find("of the results file"), std::string::npos) << c.fit;
  }
}

// One notation on an axis: plain decimals, or exponents on every tick once
// one needs them.
TEST(Forestplot, TickLabelsShareOneNotation) {
  struct Case {
    const char* file;
    int fit;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"DEMO", 0, {"0.5", "1", "2", "5", "10", "20"}},
      {"LARGE.DAT", 1, {"1e-1", "1e0", "1e1", "1e2", "1e3", "1e4", "1e5", "1e6"}},
  };
  for (const Case& c : cases) {
    const Plot plot = plotOf(pathOf(c.file), c.fit);
    std::vector<std::string> labels;
    for (const XmlElement* label : withClass(plot.root, "tick-label")) labels.push_back(label->text);
    EXPECT_EQ(labels, c.labels) << c.file;
  }
}

// The default title counts the matched sets left with a case and a
// control; --title and --label put the user's words in their places.
TEST(Forestplot, TitleAndLabelsAsTheUserWantsThem) {
  ToolFolder folder;
  SessionHarness harness({"OUTPUT BDENDO", "USE BDENDO", "MODEL D = CONSTANT + GALL + HYP + OB + EST", "STRATUM SET",
                          "ESTIMATE", "QUIT"});
  std::filesystem::copy_file(kSource / "examples/BDENDO.SYS", harness.directory().file("BDENDO.SYS"));
  harness.run();
  const std::string bdendo = folder.file("BDENDO.DAT").string();
  writeFile(bdendo, harness.directory().read("BDENDO.DAT"));
  const Plot plain = plotOf(bdendo);
  EXPECT_EQ(withClass(plain.root, "title").front()->text, "D: odds ratios with 95.0% confidence limits, 57 matched sets");
  EXPECT_EQ(withClass(plain.root, "subtitle").front()->text,
            "Fit 1 of the results file, 265 complete records, 6 of 63 sets without both a case and a control");

  // In small letters, in UTF-8 or in Latin-1 (as a Windows command line
  // may give accents), and with markup characters.
  const ToolRun run = folder.run("forestplot", {bdendo, "--title", "Endometrial cancer <1980>", "--label",
                                                "gall=Gall bladder disease", "--label", "EST=\xC3\x96strogen",
                                                "--label", "OB=Ob\xE8se"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  XmlElement root;
  std::string error;
  ASSERT_TRUE(parseXml(run.out, root, error)) << error;
  EXPECT_EQ(withClass(root, "title").front()->text, "Endometrial cancer <1980>");
  EXPECT_EQ(withClass(root, "subtitle").front()->text,
            "D: odds ratios with 95.0% confidence limits, 57 matched sets; 265 complete records, 6 of 63 sets without "
            "both a case and a control");
  EXPECT_NE(run.out.find(">Endometrial cancer &lt;1980&gt;</text>"), std::string::npos);
  std::vector<std::string> names;
  for (const XmlElement* name : withClass(root, "name")) names.push_back(name->text);
  EXPECT_EQ(names, (std::vector<std::string>{"Gall bladder disease", "HYP", "Ob\xC3\xA8se", "\xC3\x96strogen"}));

  struct Refusal {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Refusal refusals[] = {
      {{bdendo, "--label", "SPONT=Spontaneous"}, 1,
       "--label: fit 1 has no term SPONT; its terms are GALL, HYP, OB, EST\n"},
      {{bdendo, "--label", "Spontaneous"}, 2, "--label needs TERM=TEXT"},
      {{bdendo, "--label", "=Spontaneous"}, 2, "--label needs TERM=TEXT"},
      {{bdendo, "--title"}, 2, "--title needs the text of the title"},
  };
  for (const Refusal& r : refusals) {
    const ToolRun refused = folder.run("forestplot", r.arguments);
    EXPECT_EQ(refused.exitCode, r.status) << r.arguments.back();
    EXPECT_NE(refused.err.find(r.message), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
}

// Standalone and printable: only shapes and text, no scripts, no links, no
// references outside the file, black, white and greys only.
TEST(Forestplot, PictureIsSelfContainedAndBlackAndWhite) {
  const std::vector<std::pair<const char*, int>> plots = {{"DEMO", 0}, {"PRODUCTS.DAT", 0}, {"LARGE.DAT", 2},
                                                          {"LARGE.DAT", 3}, {"FAILED.DAT", 0}};
  for (const auto& [file, fit] : plots) {
    const Plot plot = plotOf(pathOf(file), fit);
    EXPECT_EQ(plot.root.name, "svg") << file;
    EXPECT_EQ(plot.root.attribute("xmlns"), "http://www.w3.org/2000/svg") << file;
    EXPECT_FALSE(plot.root.attribute("width").empty()) << file;
    std::vector<const XmlElement*> all = plot.root.descendants();
    all.push_back(&plot.root);
    for (const XmlElement* element : all) {
      const std::string& name = element->name;
      EXPECT_TRUE(name == "svg" || name == "title" || name == "desc" || name == "g" || name == "rect" ||
                  name == "line" || name == "polyline" || name == "text")
          << file << ": element " << name;
      for (const auto& [key, value] : element->attributes) {
        EXPECT_EQ(key.find("href"), std::string::npos) << file << ": " << key;
        EXPECT_FALSE(key.starts_with("on")) << file << ": " << key;
        EXPECT_EQ(value.find("url("), std::string::npos) << file << ": " << key;
        if (key == "fill" || key == "stroke") {
          const bool grey = value.size() == 7 && value[0] == '#' && value.substr(1, 2) == value.substr(3, 2) &&
                            value.substr(1, 2) == value.substr(5, 2);
          EXPECT_TRUE(value == "none" || grey) << file << ": " << key << "=" << value;
        }
      }
    }
  }
}

TEST(Forestplot, FitsWithoutAReportAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const std::string failed = (kResults / "FAILED.DAT").string();
  const std::string lrOnly = (kResults / "LRONLY.DAT").string();
  const Case cases[] = {
      {"a fit the file does not hold", {kDemo, "--fit", "2"}, 1, "there is no fit 2: the file holds 1"},
      {"a fit that failed", {failed, "--fit", "2"}, 1, "fit 2 failed: it has no report"},
      {"a model without terms", {failed, "--fit", "3"}, 1, "fit 3 has no terms"},
      {"LR tables alone", {lrOnly}, 1, "fit 1, the last, is only an LR table: its report is not in the file"},
      {"separated data", {(kResults / "THIN.DAT").string(), "--fit", "1"}, 1,
       "fit 1 has no estimates: the data are separated (PENALTY FIRTH gives finite ones)"},
      {"a damaged file", {(kResults / "make_fixtures.sh").string()}, 1,
       "no results in the file: this line and those after it are not lines of results"},
      {"fit 0", {kDemo, "--fit", "0"}, 2, "--fit needs the number of a fit, counted from 1"},
      {"no number", {kDemo, "--fit"}, 2, "--fit needs the number of a fit, counted from 1"},
      {"no file", {}, 2, "Usage: forestplot"},
  };
  for (const Case& c : cases) {
    ToolFolder folder;
    const ToolRun run = folder.run("forestplot", c.arguments);
    EXPECT_EQ(run.exitCode, c.status) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
  }
  // The last fit of FAILED.DAT has a report, the two before it failed.
  ToolFolder folder;
  const ToolRun last = folder.run("forestplot", {failed, folder.file("failed.svg")});
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(readFile(folder.file("failed.svg")).find(">Fit 4 of the results file"), std::string::npos);
}

// The user's guide shows the demonstration's plot as it is drawn today.
TEST(Forestplot, GuideShowsTheDemonstrationsPlot) {
  ToolFolder folder;
  const ToolRun run = folder.run("forestplot", {kDemo});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, readFile(kSource / "docs/images/demo-forestplot.svg"));
  EXPECT_NE(readFile(kSource / "docs/user-guide.md").find("](images/demo-forestplot.svg)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// In a real browser

std::string chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0) return name;
  }
  return {};
}

int dimension(const XmlElement& root, std::string_view key) {
  return static_cast<int>(std::lround(std::strtod(root.attribute(key).c_str(), nullptr)));
}

// Headless Chromium takes a screenshot of the SVG at its own size, one
// pixel a unit; the pixels must show each row's marks where the picture's
// coordinates put them, and nothing beyond the ends of its line.
TEST(ForestplotInBrowser, MarksAreDrawnWhereTheCoordinatesSay) {
#ifdef _WIN32
  GTEST_SKIP() << "headless Chromium is started through a POSIX shell; the picture is the same on every system";
#endif
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  if (!canDecodePng()) GTEST_SKIP() << "zlib was not found when the tests were built, so the PNG cannot be read";
  for (const char* file : {"DEMO", "PRODUCTS.DAT"}) {
    ToolFolder folder;
    const ToolRun run = folder.run("forestplot", {pathOf(file), folder.file("plot.svg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    XmlElement root;
    std::string error;
    ASSERT_TRUE(parseXml(readFile(folder.file("plot.svg")), root, error)) << error;
    const int width = dimension(root, "width");
    const int height = dimension(root, "height");
    const std::string command =
        "cd " + shellQuoted(folder.file("").string()) + " && timeout 120 " + browser +
        " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking"
        " --disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1"
        " --user-data-dir=" + shellQuoted(folder.file("profile").string()) +
        " --window-size=" + std::to_string(width) + "," + std::to_string(height) +
        " --screenshot=" + shellQuoted(folder.file("plot.png").string()) + " " +
        shellQuoted("file://" + folder.file("plot.svg").string()) + " > browser.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(folder.file("browser.log"));
    Picture picture;
    ASSERT_TRUE(decodePng(readFile(folder.file("plot.png")), picture, error)) << error;
    ASSERT_EQ(picture.width, width) << file;
    ASSERT_EQ(picture.height, height) << file;

    const auto dark = [&](double x, double y) { return picture.brightness(static_cast<int>(x), static_cast<int>(y)) < 100; };
    const auto light = [&](double x, double y) { return picture.brightness(static_cast<int>(x), static_cast<int>(y)) > 150; };
    const std::vector<const XmlElement*> rows = withClass(root, "term");
    ASSERT_FALSE(rows.empty());
    for (const XmlElement* row : rows) {
      const std::string where = std::string(file) + " " + childWithClass(*row, "name")->text;
      const XmlElement* line = childWithClass(*row, "limits");
      ASSERT_NE(line, nullptr) << where;
      const double x1 = number(*line, "x1");
      const double x2 = number(*line, "x2");
      const double y = number(*line, "y1");
      // A line of two pixels covers the pixel rows just above and below y.
      for (const double x : {x1 + 1.5, (x1 + x2) / 2 - 9.0, (x1 + x2) / 2 + 9.0, x2 - 1.5}) {
        EXPECT_TRUE(dark(x, y - 0.5) && dark(x, y + 0.5)) << where << ": the line at " << x;
      }
      EXPECT_TRUE(light(x1 + 3.0, y - 8.0) && light(x2 - 3.0, y + 8.0)) << where << ": only the line";
      // Beyond the ends of a line that ends at its limits, the row is blank
      // (grid lines are grey, hence light).
      if (childWithClass(*row, "open-lower") == nullptr) {
        EXPECT_TRUE(light(x1 - 4.0, y)) << where;
      }
      if (childWithClass(*row, "open-upper") == nullptr) {
        EXPECT_TRUE(light(x2 + 4.0, y)) << where;
      }
      // An open arrow: its tip at the edge and its arms above and below the line.
      for (const char* arrow : {"open-lower", "open-upper"}) {
        if (const XmlElement* mark = childWithClass(*row, arrow)) {
          const double edge = std::string(arrow) == "open-lower" ? x1 : x2;
          const double back = std::string(arrow) == "open-lower" ? edge + 5.5 : edge - 5.5;
          EXPECT_TRUE(dark(back, y - 4.0) && dark(back, y + 3.0)) << where << ": " << arrow << " " << mark->name;
        }
      }
      const XmlElement* square = childWithClass(*row, "odds-ratio");
      ASSERT_NE(square, nullptr) << where;
      const double cx = number(*square, "x") + number(*square, "width") / 2;
      const double half = number(*square, "width") / 2;
      EXPECT_TRUE(dark(cx, y) && dark(cx, y - half + 1.5) && dark(cx, y + half - 1.5)) << where << ": the square";
      EXPECT_TRUE(dark(cx - half + 1.5, y - half + 1.5) && dark(cx + half - 1.5, y + half - 1.5))
          << where << ": the square's corners";
      EXPECT_TRUE(light(cx - half - 2.0, y - half + 1.5) && light(cx + half + 2.0, y + half - 1.5))
          << where << ": beside the square";
      EXPECT_TRUE(light(cx + 1.5, y - half - 3.0) && light(cx + 1.5, y + half + 3.0)) << where << ": around the square";
    }
    // The dashed line at 1: dashes and gaps down its column.
    const XmlElement* effect = withClass(root, "no-effect").front();
    const double x = number(*effect, "x1");
    int darkPixels = 0;
    int lightPixels = 0;
    for (double y = number(*effect, "y1") + 1; y < number(*effect, "y2") - 1; y += 1.0) {
      darkPixels += dark(x, y) ? 1 : 0;
      lightPixels += light(x, y) ? 1 : 0;
    }
    EXPECT_GT(darkPixels, 20) << file;
    EXPECT_GT(lightPixels, 10) << file;
  }
}

}  // namespace
}  // namespace pellucida::testing
