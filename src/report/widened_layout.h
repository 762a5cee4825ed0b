// Lines whose counts widen to hold their values: under the extended limits
// a count too wide for its field is printed in full, widening its line,
// where the fixed layout prints asterisks. A widened form is the written
// layout with wider I items, so that it is written and read back by the
// same walk as the layout itself.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "report/fixed_format.h"

namespace pellucida {

class WidenedLayout {
 public:
  // Every form of `layout` whose I items are from their written width up
  // to `widest` columns wide, made at once; the layout alone when no item
  // is narrower than `widest`.
  WidenedLayout(const LineLayout& layout, int widest);

  // The columns a count needs: its digits and its sign.
  static int widthOf(std::int32_t count);
  // The form whose I items, in the order they stand, hold these counts in
  // full; an item is never narrower than written.
  const LineLayout& forCounts(std::initializer_list<std::int32_t> counts) const;
  // The form whose I items are these widths.
  const LineLayout& forWidths(const std::vector<int>& widths) const;
  // Every form by the widths of its I items; the written layout first.
  const std::map<std::vector<int>, LineLayout>& forms() const { return forms_; }

  // The widest field any 32-bit count needs.
  static constexpr int kWidest = 11;

 private:
  std::vector<int> written_;
  std::map<std::vector<int>, LineLayout> forms_;
};

}  // namespace pellucida
