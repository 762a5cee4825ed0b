/*
 * Four numerical routines for reporting significance: the log of the gamma function, one tail of
 * the standard normal distribution, the upper tail of the chi-square distribution, and the normal
 * deviate for a given probability. chiSquareTail is the only one that calls the others: it uses
 * logGamma for its finite-sum terms and normalTail both for the odd-degree remainder and for the
 * approximation past 60 degrees of freedom. The functions share no state, and a failure is
 * reported through a return value or the fault argument, never by stopping the program.
 */
#include "report/probability_functions.h"

#include <cmath>

namespace pellucida {

// ACM Algorithm 291: raise the argument to 7 or more by the recurrence,
// then Stirling's series.
double logGamma(double x) {
  // Zero, negative and NaN arguments all give 0.0.
  if (!(x > 0.0)) {
    return 0.0;
  }
  double f = 0.0;
  // f collects x(x+1)…(z−1), so log Γ(x) = log Γ(z) − log f. For x = 2.5 the product is
  // 2.5·3.5·4.5·5.5·6.5, and the series then runs at z = 7.5.
  if (x < 7.0) {
    f = 1.0;
    double z = x;
    while (z < 7.0) {
      f = f * z;
      z = z + 1.0;
    }
    x = z;
    f = -std::log(f);
  }
  const double z = 1.0 / (x * x);
  return f + (x - 0.5) * std::log(x) - x + 0.918938533204673 +
         (((-0.000595238095238 * z + 0.000793650793651) * z - 0.002777777777778) * z + 0.083333333333333) / x;
}

// Applied Statistics algorithm AS 66.
double normalTail(double z, bool upper) {
  constexpr double a1 = 0.398942280444;
  constexpr double a2 = 0.399903438504;
  constexpr double a3 = 5.75885480458;
  constexpr double a4 = 29.8213557808;
  constexpr double a5 = 2.62433121679;
  constexpr double a6 = 48.6959930692;
  constexpr double a7 = 5.92885724438;
  constexpr double b1 = 0.398942280385;
  constexpr double b2 = 3.8052E-8;
  constexpr double b3 = 1.00000615302;
  constexpr double b4 = 3.98064794E-4;
  constexpr double b5 = 1.98615381364;
  constexpr double b6 = 0.151679116635;
  constexpr double b7 = 5.29330324926;
  constexpr double b8 = 4.8385912808;
  constexpr double b9 = 15.1508972451;
  constexpr double b10 = 0.742380924027;
  constexpr double b11 = 30.789933034;
  constexpr double b12 = 3.99019417011;

  // By symmetry, a negative z flips which tail is wanted.
  bool up = upper;
  if (z < 0.0) {
    up = !up;
    z = -z;
  }
  double r = 0.0;
  // Past these bounds r stays 0: an upper tail beyond 18.66 gives 0, and a lower tail beyond 7
  // gives 1 after the flip below.
  if (!(z > 7.0 && (!up || z > 18.66))) {
    const double y = 0.5 * z * z;
    if (z <= 1.28) {
      r = 0.5 - z * (a1 - a2 * y / (y + a3 - a4 / (y + a5 + a6 / (y + a7))));
    } else {
      r = b1 * std::exp(-y) /
          (z - b2 + b3 / (z + b4 + b5 / (z - b6 + b7 / (z + b8 - b9 / (z + b10 + b11 / (z + b12))))));
    }
  }
  if (!up) {
    r = 1.0 - r;
  }
  return r;
}

// Exact finite sums for the degrees of freedom this program uses, the
// Wilson-Hilferty cube-root approximation beyond 60.
double chiSquareTail(double x, std::int32_t df) {
  if (!(x > 0.0) || df < 1) {
    return 1.0;
  }
  if (df > 60) {
    const double t = 2.0 / (9.0 * df);
    const double w = (std::pow(x / df, 1.0 / 3.0) + t - 1.0) / std::sqrt(t);
    return normalTail(w, true);
  }
  const double h = x / 2.0;
  const double logH = std::log(h);
  double sum = 0.0;
  // Each term is h^(a−1)·e^(−h)/Γ(a), computed in logs. Terms below e^−80 are left out.
  auto addTerm = [&](double a) {
    const double e = (a - 1.0) * logH - logGamma(a) - h;
    if (e > -80.0) {
      sum = sum + std::exp(e);
    }
  };
  // For even df the sum runs over k = 1…df/2. With df = 2 it is e^(−h).
  if (df % 2 == 0) {
    for (std::int32_t k = 1; k <= df / 2; ++k) {
      addTerm(k);
    }
    return sum;
  }
  // For odd df the terms are taken at half-integers, plus twice the normal upper tail at √x. With
  // df = 1 the loop is empty, and the result is 2·normalTail(√x).
  for (std::int32_t k = 1; k <= (df - 1) / 2; ++k) {
    addTerm(k + 0.5);
  }
  return sum + 2.0 * normalTail(std::sqrt(x), true);
}

// Applied Statistics algorithm AS 70.
double normalQuantile(double p, std::int32_t& fault) {
  constexpr double p0 = -0.322232431088;
  constexpr double p1 = -1.0;
  constexpr double p2 = -0.342242088547;
  constexpr double p3 = -0.0204231210245;
  constexpr double p4 = -0.453642210148E-4;
  constexpr double q0 = 0.0993484626060;
  constexpr double q1 = 0.588581570495;
  constexpr double q2 = 0.531103462366;
  constexpr double q3 = 0.103537752850;
  constexpr double q4 = 0.38560700634E-2;

  // fault is 1 when the function returns early with ps below 1E-20 or NaN, and 0 otherwise.
  fault = 1;
  double ps = p;
  if (ps > 0.5) {
    ps = 1.0 - ps;
  }
  if (!(ps >= 1.0E-20)) {
    return 0.0;
  }
  fault = 0;
  if (ps == 0.5) {
    return 0.0;
  }
  // y = √(ln(1/ps²)), corrected by a rational function of y. The sign is made negative for p below
  // 0.5.
  const double y = std::sqrt(std::log(1.0 / (ps * ps)));
  double r = y + ((((y * p4 + p3) * y + p2) * y + p1) * y + p0) / ((((y * q4 + q3) * y + q2) * y + q1) * y + q0);
  if (p < 0.5) {
    r = -r;
  }
  return r;
}

}  // namespace pellucida
