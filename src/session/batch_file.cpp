#include "session/batch_file.h"

#include <utility>

namespace pellucida {

std::optional<std::string> BatchFile::readLine() {
  if (ahead_) return std::exchange(ahead_, std::nullopt);
  return readFromFile();
}

const std::string* BatchFile::nextLineWithText() {
  while (!ahead_ || ahead_->find_first_not_of(' ') == std::string::npos) {
    ahead_ = readFromFile();
    if (!ahead_) return nullptr;
  }
  return &*ahead_;
}

std::optional<std::string> BatchFile::readFromFile() {
  std::string line;
  std::size_t fullLength = 0;
  bool sawAnything = false;
  for (;;) {
    const int byte = bytes_.readByte();
    if (byte < 0) break;
    sawAnything = true;
    if (byte == '\n') {
      if (!line.empty() && line.back() == '\r' && fullLength <= kKeptLength) line.pop_back();
      return line;
    }
    if (fullLength++ < kKeptLength) line.push_back(static_cast<char>(byte));
  }
  if (!sawAnything || bytes_.failure()) return std::nullopt;
  // The last line has no end: what follows its text at the very end of the
  // file (end-of-file marks and NULs) is no part of it.
  while (!line.empty() && (line.back() == '\x1a' || line.back() == '\0')) line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty() && fullLength <= kKeptLength) return std::nullopt;
  return line;
}

}  // namespace pellucida
