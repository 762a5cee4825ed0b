#include "report/widened_layout.h"

#include <algorithm>
#include <string>

#include "report/format_fault.h"

namespace pellucida {

WidenedLayout::WidenedLayout(const LineLayout& layout, int widest) : written_(layout.integerWidths()) {
  // Every combination of widths, counted up like the digits of a number
  // whose k-th digit runs from the k-th written width to `widest`.
  std::vector<int> widths = written_;
  for (;;) {
    forms_.emplace(widths, layout.withIntegerWidths(widths));
    std::size_t k = 0;
    while (k < widths.size() && widths.at(k) >= widest) {
      widths.at(k) = written_.at(k);
      ++k;
    }
    if (k == widths.size()) break;
    ++widths.at(k);
  }
}

int WidenedLayout::widthOf(std::int32_t count) {
  // A negative count needs a place for its minus sign, so -123 gives 4. The count is negated as 64
  // bits so that INT32_MIN does not overflow.
  int width = count < 0 ? 2 : 1;
  for (std::int64_t rest = count < 0 ? -static_cast<std::int64_t>(count) : count; rest >= 10; rest /= 10) ++width;
  return width;
}

const LineLayout& WidenedLayout::forCounts(std::initializer_list<std::int32_t> counts) const {
  std::vector<int> widths = written_;
  std::size_t k = 0;
  for (const std::int32_t count : counts) {
    if (k >= widths.size()) layoutFault("more counts than the layout has I items", std::to_string(counts.size()));
    // A count never narrows a field below its written width. A count wider than `widest` has no
    // stored form, and forWidths faults.
    widths.at(k) = std::max(widths.at(k), widthOf(count));
    ++k;
  }
  return forWidths(widths);
}

const LineLayout& WidenedLayout::forWidths(const std::vector<int>& widths) const {
  const auto found = forms_.find(widths);
  if (found == forms_.end()) layoutFault("no widened form of the layout has these widths", std::to_string(widths.size()));
  return found->second;
}

}  // namespace pellucida
