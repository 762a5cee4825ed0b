// Lines whose count fields widen to hold their values: under the extended
// limits a count too wide for its field is printed in full, widening its
// line, where the fixed layout prints asterisks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "report/fixed_format.h"

namespace pellucida {

// A layout in which each "I*" stands for a count field at least `narrowest`
// columns wide. Each set of widths is parsed once, when it is first met.
class WidenedLayout {
 public:
  WidenedLayout(std::string_view notation, int narrowest) : notation_(notation), narrowest_(narrowest) {}

  // The columns a count needs: its digits and its sign, at least `narrowest`.
  int widthOf(std::int32_t count) const {
    int width = count < 0 ? 2 : 1;
    for (std::int64_t rest = count < 0 ? -static_cast<std::int64_t>(count) : count; rest >= 10; rest /= 10) ++width;
    return width < narrowest_ ? narrowest_ : width;
  }
  // The layout whose fields hold these counts in full.
  const LineLayout& forCounts(std::initializer_list<std::int32_t> counts) {
    std::vector<int> widths;
    for (const std::int32_t count : counts) widths.push_back(widthOf(count));
    return forWidths(widths);
  }
  const LineLayout& forWidths(const std::vector<int>& widths) {
    auto found = parsed_.find(widths);
    if (found == parsed_.end()) found = parsed_.emplace(widths, LineLayout(withWidths(widths))).first;
    return found->second;
  }
  int narrowest() const { return narrowest_; }
  // The widest field any 32-bit count needs.
  static constexpr int kWidest = 11;

 private:
  std::string withWidths(const std::vector<int>& widths) const {
    std::string text;
    std::size_t field = 0;
    for (std::size_t i = 0; i < notation_.size(); ++i) {
      if (notation_[i] == 'I' && i + 1 < notation_.size() && notation_[i + 1] == '*') {
        text += 'I' + std::to_string(field < widths.size() ? widths[field] : narrowest_);
        ++field;
        ++i;
      } else {
        text += notation_[i];
      }
    }
    return text;
  }

  std::string notation_;
  int narrowest_;
  std::map<std::vector<int>, LineLayout> parsed_;
};

}  // namespace pellucida
