/*
 * Tabulates at compile time, for every stratum size n up to kMaxStratumSize and every m <= n, the
 * record exchanges that CombinationGenerator steps through, so exchangeSequence only hands out
 * pointers into one constant table. Each shape's steps are stored as small indices into that
 * shape's own list of distinct (entering, leaving) pairs. They are followed by one extra step
 * naming the pair (0, 0), which changes nothing.
 */
#include "estimation/likelihood/combination_generator.h"

namespace pellucida {
namespace {

// Multiplies and divides in turn, so each partial result is the whole binomial(n - m + i, i):
// binomial(5, 2) goes 1, then 4, then 10.
constexpr std::int32_t binomial(std::int32_t n, std::int32_t m) {
  std::int32_t result = 1;
  for (std::int32_t i = 1; i <= m; ++i) {
    result = result * (n - m + i) / i;
  }
  return result;
}

constexpr std::int32_t kShapes = (kMaxStratumSize + 1) * (kMaxStratumSize + 1);

// The index is row-major over n and m; slots with m > n stay unused.
constexpr std::int32_t shapeIndex(std::int32_t n, std::int32_t m) { return n * (kMaxStratumSize + 1) + m; }

constexpr std::int32_t totalSteps() {
  std::int32_t total = 0;
  for (std::int32_t n = 0; n <= kMaxStratumSize; ++n) {
    for (std::int32_t m = 0; m <= n; ++m) {
      total += binomial(n, m);  // the steps and one step that changes nothing
    }
  }
  return total;
}

constexpr std::int32_t totalExchanges() {
  std::int32_t total = 0;
  for (std::int32_t n = 0; n <= kMaxStratumSize; ++n) {
    // For n = 3 there are four shapes, each with room for 6 ordered pairs plus (0, 0), 28 in all.
    total += (n + 1) * (n * (n - 1) + 1);  // at most every ordered pair, and the one that changes nothing
  }
  return total;
}

struct ExchangeTable {
  std::array<std::uint8_t, totalSteps()> steps{};
  std::array<RecordExchange, totalExchanges()> exchanges{};
  std::array<std::int32_t, kShapes> firstStep{};  // where each shape's steps begin
  std::array<std::int32_t, kShapes> stepCount{};
  std::array<std::int32_t, kShapes> firstExchange{};
  std::array<std::int32_t, kShapes> exchangeCount{};
};

constexpr ExchangeTable buildExchangeTable() {
  ExchangeTable table;
  std::int32_t nextStep = 0;
  std::int32_t nextExchange = 0;
  for (std::int32_t n = 0; n <= kMaxStratumSize; ++n) {
    for (std::int32_t m = 0; m <= n; ++m) {
      const auto shape = static_cast<std::size_t>(shapeIndex(n, m));
      table.firstStep[shape] = nextStep;
      table.firstExchange[shape] = nextExchange;
      // Finds the exchange among the shape's, adding it when it is new.
      const auto place = [&](std::int32_t entering, std::int32_t leaving) {
        std::int32_t index = 0;
        // The search covers only this shape's exchanges; the index it returns counts from the
        // shape's first exchange, which is what a step stores.
        while (index < nextExchange - table.firstExchange[shape]) {
          const RecordExchange& known = table.exchanges[static_cast<std::size_t>(table.firstExchange[shape] + index)];
          if (known.entering == entering && known.leaving == leaving) {
            return index;
          }
          ++index;
        }
        table.exchanges[static_cast<std::size_t>(nextExchange++)] = {static_cast<std::uint8_t>(entering),
                                                                     static_cast<std::uint8_t>(leaving)};
        return index;
      };
      CombinationGenerator generator;
      generator.start(n, m);
      CombinationStep step;
      while (generator.next(step)) {
        table.steps[static_cast<std::size_t>(nextStep++)] = static_cast<std::uint8_t>(place(n - step.in, n - step.out));
      }
      // The count leaves out the trailing no-change step written next, though totalSteps reserves
      // room for it.
      table.stepCount[shape] = nextStep - table.firstStep[shape];
      table.steps[static_cast<std::size_t>(nextStep++)] = static_cast<std::uint8_t>(place(0, 0));
      table.exchangeCount[shape] = nextExchange - table.firstExchange[shape];
    }
  }
  return table;
}

constexpr ExchangeTable kExchanges = buildExchangeTable();

}  // namespace

ExchangeSequence exchangeSequence(std::int32_t n, std::int32_t m) {
  // Shapes outside the table end the program rather than read past it.
  if (m < 0 || n < m || n > kMaxStratumSize) {
    std::abort();  // the callers check stratum sizes first
  }
  const auto shape = static_cast<std::size_t>(shapeIndex(n, m));
  return {kExchanges.exchanges.data() + kExchanges.firstExchange[shape], kExchanges.exchangeCount[shape],
          kExchanges.steps.data() + kExchanges.firstStep[shape], kExchanges.stepCount[shape]};
}

}  // namespace pellucida
