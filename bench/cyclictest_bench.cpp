// SPDX-License-Identifier: MIT
// What reading one cyclictest run costs the survey: the JSON of a run whose histogram
// has every one of its 10000 buckets filled, read and checked as a run's file is.
// Prints the median of repeated reads; exits 1 when it is 5 ms or more.

#include "cyclictest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kBuckets = 10000;
constexpr int kReads = 200;
constexpr double kTargetSeconds = 5e-3;

// One thread's file as cyclictest writes it (buckets in ascending order, indented by
// two), with a sample in every bucket.
std::string fullRun()
{
    std::string buckets;
    double sum = 0.0;
    for (int us = 0; us < kBuckets; ++us) {
        buckets += (us == 0 ? "\n        \"" : ",\n        \"") + std::to_string(us) + "\": 1";
        sum += us;
    }
    return "{\n  \"file_version\": 1,\n"
           "  \"cmdline:\": \"cyclictest --histogram=10000 --json=run.json\",\n"
           "  \"rt_test_version:\": \"2.40\",\n  \"return_code\": 0,\n"
           "  \"num_threads\": 1,\n  \"resolution_in_ns\": 0,\n"
           "  \"thread\": {\n    \"0\": {\n      \"histogram\": {" +
           buckets + "\n      },\n      \"cycles\": " + std::to_string(kBuckets) +
           ",\n      \"min\": 0,\n      \"max\": " + std::to_string(kBuckets - 1) +
           ",\n      \"avg\": " + std::to_string(sum / kBuckets) +
           ",\n      \"cpu\": 0,\n      \"node\": 0\n    }\n  }\n}\n";
}

} // namespace

int main()
{
    const std::string text = fullRun();
    std::vector<double> seconds;
    for (int i = 0; i < kReads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const rtsurvey::CyclictestReading reading =
            rtsurvey::readCyclictestJson(text, "run.json", kBuckets);
        const auto end = std::chrono::steady_clock::now();
        if (reading.error || !reading.latency ||
            reading.latency->histogram.countsUs.size() != static_cast<std::size_t>(kBuckets)) {
            std::fprintf(stderr, "cyclictest_bench: the generated run does not read: %s\n",
                         reading.error ? reading.error->c_str() : "buckets lost");
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("cyclictest run file, %d buckets, %zu bytes: median read %.3f ms over %d reads "
                "(fastest %.3f ms, target under %.1f ms)\n",
                kBuckets, text.size(), median * 1e3, kReads, seconds.front() * 1e3,
                kTargetSeconds * 1e3);
    return median < kTargetSeconds ? 0 : 1;
}
