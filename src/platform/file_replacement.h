// Putting a whole new file in place of an old one, for the companion tools.
#pragma once

#include <string>
#include <string_view>

namespace pellucida {

// Writes `bytes` to a new file beside `path` and puts it in place of `path`
// only when everything was written, so that a failure never leaves a
// partial file under the final name, nor the new file beside it. False,
// with the system's reason, when that fails.
bool replaceFileWhole(const std::string& path, std::string_view bytes, std::string& reason);

}  // namespace pellucida
