// Where typed commands come from: the keyboard or a batch file, a line at
// a time.
#pragma once

#include <optional>
#include <string>

namespace pellucida {

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its end (CR LF or LF); nothing at the end of input.
  virtual std::optional<std::string> readLine() = 0;
};

}  // namespace pellucida
