// SPDX-License-Identifier: MIT
// The worst-case projection over 10,000 block maxima: the GEV fit, its six return
// levels with their profile-likelihood intervals, and the three checks. Maxima drawn
// from a Gumbel distribution, once as exact values and once in whole microseconds as
// cyclictest reports them. Prints the median of repeated projections of each; exits 1
// when either is 50 ms or more, or when the projection is refused.
#include "projection.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kMaxima = 10000;
constexpr int kRounds = 21;
constexpr double kTargetSeconds = 50e-3;
constexpr double kBlockS = 10.0;

std::vector<double> gumbelMaxima(bool wholeMicroseconds)
{
    std::mt19937_64 random(29); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same maxima each run
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> maxima(kMaxima);
    for (double &x : maxima) {
        const double u = std::max(uniform(random), 1e-300);
        x = 200e-6 - 40e-6 * std::log(-std::log(u));
        if (wholeMicroseconds) {
            x = std::round(x * 1e6) / 1e6;
        }
    }
    return maxima;
}

// The median time of a projection of the maxima (taken as rounded to the resolution,
// as the survey takes whole microseconds), or a negative one when it is refused.
double medianSeconds(const std::vector<double> &maxima, double resolutionS, const char *name)
{
    std::vector<double> seconds;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const rtsurvey::Projection projection =
            rtsurvey::projectExtremes(maxima, kBlockS, resolutionS);
        const auto end = std::chrono::steady_clock::now();
        if (projection.refused) {
            std::fprintf(stderr, "extremes_bench: the projection of the %s maxima is refused: %s\n",
                         name, projection.refused->c_str());
            return -1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("projection of %d %s maxima: median %.2f ms over %d rounds (fastest %.2f ms, "
                "target under %.0f ms)\n",
                kMaxima, name, median * 1e3, kRounds, seconds.front() * 1e3, kTargetSeconds * 1e3);
    return median;
}

} // namespace

int main()
{
    const double exact = medianSeconds(gumbelMaxima(false), 0.0, "exact");
    const double whole = medianSeconds(gumbelMaxima(true), 1e-6, "whole-microsecond");
    const auto within = [](double s) { return s >= 0 && s < kTargetSeconds; };
    return within(exact) && within(whole) ? 0 : 1;
}
