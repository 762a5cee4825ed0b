// The two ways the counting holds its states' counts: plain doubles, when
// the count of all case sets fits them, and counts with a block exponent
// each beyond. Both multiply rows of states by a count and add them in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimation/exact/exact_types.h"

namespace pellucida::exact_counting {

// out[x] += c in[x] for x below length, in the lanes of vector registers:
// each sum as the plain operations give it.
void addRow(double* out, const double* in, std::size_t length, double c);

// Counts as doubles, held times 2^-scale so that none of a problem's
// counts leaves the normal range: whole numbers below 2^53 exactly.
class PlainCountStore {
 public:
  using Coefficient = double;
  static double coefficient(BlockCount c) { return std::ldexp(c.mantissa, c.block * kBlockBits); }

  void reserve(std::size_t states) { values_.assign(std::max<std::size_t>(states, 1), 0.0); }
  void clear(std::size_t states) { std::fill_n(values_.begin(), states, 0.0); }
  void setOne(std::size_t i, std::int32_t scale) { values_[i] = std::ldexp(1.0, -scale); }

  void addProduct(std::size_t to, const PlainCountStore& from, std::size_t at, std::size_t length, double c) {
    addRow(values_.data() + to, from.values_.data() + at, length, c);
  }
  void finishStep(std::size_t) {}

  ScaledCount count(std::size_t i, std::int32_t scale) const { return {values_[i], scale}; }

 private:
  std::vector<double> values_;
};

// Counts as BlockCounts, mantissas and blocks apart. A product is brought
// back below 2^256 before it is added, so that a sum never drops a count
// within 2^-256 of it; sums are brought back after each stratum.
class BlockCountStore {
 public:
  using Coefficient = BlockCount;
  static BlockCount coefficient(BlockCount c) { return c; }

  void reserve(std::size_t states) {
    mantissa_.assign(std::max<std::size_t>(states, 1), 0.0);
    block_.assign(std::max<std::size_t>(states, 1), kNoBlock);
  }
  void clear(std::size_t states) {
    std::fill_n(mantissa_.begin(), states, 0.0);
    std::fill_n(block_.begin(), states, kNoBlock);
  }
  void setOne(std::size_t i, std::int32_t) {
    mantissa_[i] = 1.0;
    block_[i] = 0;
  }

  void addProduct(std::size_t to, const BlockCountStore& from, std::size_t at, std::size_t length, BlockCount c) {
    double* outMantissa = mantissa_.data() + to;
    std::int32_t* outBlock = block_.data() + to;
    const double* inMantissa = from.mantissa_.data() + at;
    const std::int32_t* inBlock = from.block_.data() + at;
    for (std::size_t x = 0; x < length; ++x) {
      double mantissa = inMantissa[x] * c.mantissa;
      std::int32_t block = inBlock[x] + c.block;
      const bool over = mantissa >= 0x1.0p256;
      mantissa = over ? mantissa * 0x1.0p-256 : mantissa;
      block += over ? 1 : 0;
      const std::int32_t common = std::max(outBlock[x], block);
      outMantissa[x] = outMantissa[x] * alignment(common - outBlock[x]) + mantissa * alignment(common - block);
      outBlock[x] = common;
    }
  }
  void finishStep(std::size_t states) {
    for (std::size_t i = 0; i < states; ++i) {
      if (mantissa_[i] == 0.0) {
        block_[i] = kNoBlock;
        continue;
      }
      while (mantissa_[i] >= 0x1.0p256) {
        mantissa_[i] *= 0x1.0p-256;
        ++block_[i];
      }
    }
  }

  ScaledCount count(std::size_t i, std::int32_t) const {
    if (mantissa_[i] == 0.0) return {};
    return {mantissa_[i], static_cast<std::int64_t>(block_[i]) * kBlockBits};
  }

 private:
  std::vector<double> mantissa_;
  std::vector<std::int32_t> block_;
};

}  // namespace pellucida::exact_counting
