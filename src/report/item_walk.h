// The order in which a layout's items are taken, shared by the side that
// writes lines (writeLines) and the side that reads a printed line back by
// its layout (matchLine): groups and repeat counts unrolled, each data item
// taken once per repetition, and the items from the reversion point taken
// again while values are left, as a Fortran runtime walks a FORMAT.
//
// A side answers each step with whether the walk goes on:
//   bool literal(std::string_view text);
//   bool skip(int columns);
//   bool lineEnd();
//   bool keepLine();
//   bool data(const FormatItem& item, int repetition);  // false: no value for it
//   bool valuesLeft();                                   // after the last item
//   bool revert(const LineLayout& layout);              // before the items are taken again
#pragma once

#include <cstddef>
#include <vector>

#include "report/fixed_format.h"

namespace pellucida {

template <typename Side>
bool walkItems(const std::vector<FormatItem>& items, std::size_t from, Side& side);

template <typename Side>
bool walkItem(const FormatItem& item, Side& side) {
  switch (item.kind) {
    case FormatItem::Kind::Literal:
      return side.literal(item.text);
    case FormatItem::Kind::Skip:
      return side.skip(item.width);
    case FormatItem::Kind::LineEnd:
      return side.lineEnd();
    case FormatItem::Kind::KeepLine:
      return side.keepLine();
    case FormatItem::Kind::BlankMode:
      return true;
    case FormatItem::Kind::Group:
      for (int r = 0; r < item.repeat; ++r) {
        if (!walkItems(item.children, 0, side)) return false;
      }
      return true;
    case FormatItem::Kind::Integer:
    case FormatItem::Kind::Fixed:
    case FormatItem::Kind::General:
    case FormatItem::Kind::Text:
      for (int r = 0; r < item.repeat; ++r) {
        if (!side.data(item, r)) return false;
      }
      return true;
  }
  return true;
}

// False when a step stopped the walk.
template <typename Side>
bool walkItems(const std::vector<FormatItem>& items, std::size_t from, Side& side) {
  for (std::size_t i = from; i < items.size(); ++i) {
    if (!walkItem(items.at(i), side)) return false;
  }
  return true;
}

// The whole walk: true when it ended after the last item, with no value
// left; false when a step stopped it (at a data item without a value, or
// where the line read does not fit).
template <typename Side>
bool walkLayout(const LineLayout& layout, Side& side) {
  std::size_t from = 0;
  for (;;) {
    if (!walkItems(layout.items(), from, side)) return false;
    if (!side.valuesLeft()) return true;
    if (!side.revert(layout)) return false;
    from = layout.reversionPoint();
  }
}

}  // namespace pellucida
