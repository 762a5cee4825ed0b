// The dual simplex method over a cone of listed rows, within the box.
#include "estimation/separation/linear_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace pellucida {
namespace {

// Rows written out, in their order; violated below -1e-12.
class ListedRows final : public ConeRows {
 public:
  explicit ListedRows(std::vector<std::vector<double>> rows) : rows_(std::move(rows)) {}

  bool violatedRow(std::span<const double> x, bool firstInOrder, std::span<double> row, std::uint64_t& key) override {
    double worst = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      double value = 0.0;
      double length = 0.0;
      for (std::size_t k = 0; k < x.size(); ++k) {
        value += rows_[i][k] * x[k];
        length += rows_[i][k] * rows_[i][k];
      }
      if (!(value < -1.0e-12) || (found && -value / std::sqrt(length) <= worst)) continue;
      std::copy(rows_[i].begin(), rows_[i].end(), row.begin());
      key = i;
      worst = -value / std::sqrt(length);
      found = true;
      if (firstInOrder) break;
    }
    return found;
  }

 private:
  std::vector<std::vector<double>> rows_;
};

struct ProgramCase {
  const char* name;
  std::vector<std::vector<double>> rows;
  std::vector<double> objective;
  std::vector<double> x;
  double value;
};

const ProgramCase kPrograms[] = {
    // x2 <= x1 <= 2 x2: the edge (1, 1) of the cone meets the box's corner.
    {"a cone between two rays", {{1, -1}, {-1, 2}}, {1, 0.1}, {1, 1}, 1.1},
    {"a cone of the origin alone", {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}, {1, 2}, {0, 0}, 0.0},
    {"no rows: the box's corner", {}, {1, -2}, {1, -1}, 3.0},
    // x3 >= 0 and x1 + x2 <= x3: the best is x3 = 1, x1 = 1, x2 = 0.
    {"a face of the box", {{0, 0, 1}, {-1, -1, 1}}, {1, 0.5, 0}, {1, 0, 1}, 1.0},
};

TEST(ConeProgram, OptimaWorkedByHand) {
  for (const ProgramCase& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ListedRows rows(program.rows);
    const ConeProgramResult result = maximiseOverCone(program.objective, rows, 100);
    ASSERT_EQ(result.status, ConeProgramStatus::Optimal);
    ASSERT_EQ(result.x.size(), program.x.size());
    for (std::size_t k = 0; k < program.x.size(); ++k) EXPECT_NEAR(result.x[k], program.x[k], 1.0e-14) << k;
    EXPECT_NEAR(result.value, program.value, 1.0e-14);
  }
}

TEST(ConeProgram, DegenerateStepsEnd) {
  // With a zero objective every multiplier is zero and every step
  // degenerate: the method must still end, at a point of the cone. Rows
  // (1, a, b), many of them equal, hold x2 and x3 to a share of x1.
  std::mt19937 random(7U);
  std::uniform_int_distribution<int> entry(-3, 3);
  std::vector<std::vector<double>> listed;
  for (int i = 0; i < 60; ++i) listed.push_back({1.0, 0.1 * entry(random), 0.1 * entry(random)});
  ListedRows rows(listed);
  const ConeProgramResult result = maximiseOverCone(std::vector<double>{0.0, 0.0, 0.0}, rows, 1000);
  ASSERT_EQ(result.status, ConeProgramStatus::Optimal);
  for (const std::vector<double>& row : listed) {
    EXPECT_GE(row[0] * result.x[0] + row[1] * result.x[1] + row[2] * result.x[2], -1.0e-12);
  }
}

TEST(ConeProgram, StartsWhereAProgramOfFewerRowsEnded) {
  // Forty rows (1, a, b, c). Started where it ended, the program is done
  // at once; with rows added that cut its optimum off, it goes on from
  // there to the optimum of a cold start.
  std::mt19937 random(11U);
  std::uniform_int_distribution<int> entry(-4, 4);
  std::vector<std::vector<double>> listed;
  for (int i = 0; i < 40; ++i) listed.push_back({1.0, 0.3 * entry(random), 0.3 * entry(random), 0.3 * entry(random)});
  const std::vector<double> objective = {1.0, 0.3, -0.2, 0.1};
  ListedRows forty(listed);
  const ConeProgramResult first = maximiseOverCone(objective, forty, 1000);
  ASSERT_EQ(first.status, ConeProgramStatus::Optimal);
  ASSERT_GT(first.iterations, 2);
  const ConeProgramResult again = maximiseOverCone(objective, forty, 1000, &first.basis);
  EXPECT_EQ(again.iterations, 0);
  EXPECT_EQ(again.x, first.x);

  for (int i = 0; i < 5; ++i) listed.push_back({0.5, 0.3 * entry(random), 0.3 * entry(random), 0.3 * entry(random)});
  ListedRows more(listed);
  const ConeProgramResult cold = maximiseOverCone(objective, more, 1000);
  const ConeProgramResult warm = maximiseOverCone(objective, more, 1000, &first.basis);
  ASSERT_EQ(cold.status, ConeProgramStatus::Optimal);
  ASSERT_EQ(warm.status, ConeProgramStatus::Optimal);
  EXPECT_LT(warm.value, first.value);
  EXPECT_NEAR(warm.value, cold.value, 1.0e-12);
}

TEST(ConeProgram, IterationLimit) {
  ListedRows rows({{1, 0}, {-1, 0}, {0, 1}, {0, -1}});
  EXPECT_EQ(maximiseOverCone(std::vector<double>{1, 2}, rows, 1).status, ConeProgramStatus::IterationLimit);
  EXPECT_EQ(maximiseOverCone(std::vector<double>{1, 2}, rows, 2).status, ConeProgramStatus::Optimal);
}

}  // namespace
}  // namespace pellucida
