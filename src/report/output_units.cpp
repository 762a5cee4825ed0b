// How finished lines reach the screen, the printer and a results file. On a
// device the first character of a line is a carriage-control character and
// the line feed is written before a line, not after it.

#include "report/fixed_format.h"

namespace pellucida {

namespace {

constexpr std::string_view kNewLine = "\r\n";

std::string_view movement(char control, bool lineOpen) {
  switch (control) {
    case '+':
      return "\r";
    case '0':
      return lineOpen ? "\r\n\r\n" : "\r\n";
    case '1':
      return "\r\n\f\b \r";
    default:
      return lineOpen ? kNewLine : std::string_view();
  }
}

}  // namespace

void DeviceDestination::endLine(std::string_view line, bool keepOpen) {
  if (noAdvance_) {
    sink_.write(line);
    noAdvance_ = false;
  } else {
    const char control = line.empty() ? ' ' : line.front();
    sink_.write(movement(control, lineOpen_));
    if (!line.empty()) sink_.write(line.substr(1));
  }
  lineOpen_ = true;
  if (keepOpen) noAdvance_ = true;
}

void DeviceDestination::close() {
  if (lineOpen_) sink_.write(kNewLine);
  lineOpen_ = false;
  noAdvance_ = false;
  sink_.close();
}

void DeviceDestination::beforeKeyboardRead() {
  if (lineOpen_ && !noAdvance_) sink_.write(kNewLine);
  noAdvance_ = false;
  sink_.flush();
}

void DeviceDestination::afterKeyboardRead() { lineOpen_ = false; }

void FileDestination::endLine(std::string_view line, bool keepOpen) {
  sink_.write(line);
  if (!keepOpen) sink_.write(kNewLine);
}

}  // namespace pellucida
