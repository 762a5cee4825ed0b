// The probability functions behind P values and confidence limits.
#pragma once

#include <cstdint>

namespace pellucida {

double logGamma(double x);
double normalTail(double z, bool upper);
double chiSquareTail(double x, std::int32_t df);
double normalQuantile(double p, std::int32_t& fault);

}  // namespace pellucida
