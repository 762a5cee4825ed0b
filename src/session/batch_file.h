// A batch file of commands, read line by line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/buffered_byte_reader.h"
#include "platform/byte_io.h"
#include "platform/line_source.h"

namespace pellucida {

// Lines end in LF or CR LF; a last line without an end is read like the
// others; end-of-file marks (26) and NULs at the very end of the file are
// not part of it. Only the first kKeptLength characters of a line are kept,
// so an endless line cannot exhaust memory. A read of the file that fails
// ends the lines, the line it cut included: a command cut short is not run.
class BatchFile final : public LineSource {
 public:
  static constexpr std::size_t kKeptLength = 1024;

  explicit BatchFile(std::unique_ptr<ByteSource> source, std::string name = {})
      : bytes_(std::move(source)), name_(std::move(name)) {}
  std::optional<std::string> readLine() override;
  // Once the lines have ended at a read that failed: the system's reason.
  const std::optional<std::string>& failure() const { return bytes_.failure(); }
  // The name the file was opened by.
  const std::string& name() const { return name_; }

  // The next line that holds more than blanks, left for readLine; nothing
  // at the end of the file. The lines of blanks before it, which the
  // command reader passes over, are gone.
  const std::string* nextLineWithText();

 private:
  std::optional<std::string> readFromFile();

  BufferedByteReader bytes_;
  std::optional<std::string> ahead_;  // read by nextLineWithText, not yet by readLine
  std::string name_;
};

}  // namespace pellucida
