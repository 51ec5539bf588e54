// SPDX-License-Identifier: MIT
// The time-of-day helpers. The test binary is linked with
// -Wl,--wrap=gettimeofday, so the platform reading can be fixed or made to fail.

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>
#include <ostream>
#include <string>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "perflib.h"

namespace {

// Selects what the wrapped gettimeofday does. The setting is global, so it stays in force across
// tests until something resets it.
enum class Clock { Real, Fixed, Fails };
Clock clockMode = Clock::Real;
timeval fixedReading{};

} // namespace

// Defined by the linker: under --wrap this name resolves to the platform's own gettimeofday. C
// linkage keeps both names unmangled, as the linker option needs.
extern "C" int __real_gettimeofday(timeval *tv, void *tz);

extern "C" int __wrap_gettimeofday(timeval *tv, void *tz)
{
    switch (clockMode) {
    case Clock::Fixed:
        *tv = fixedReading;
        return 0;
    case Clock::Fails:
        // readTOD's error text depends on this value: EFAULT is what reads as "Bad address" in the
        // failure test.
        errno = EFAULT;
        return -1;
    case Clock::Real:
        break;
    }
    return __real_gettimeofday(tv, tz);
}

namespace {

// Every ordered comparison with NaN is false, so neither NaN row can count as a stop later than
// its start.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The fraction .25 is exact in binary, so a reading of 250000 microseconds can be compared with
// this for equality.
constexpr double kNow = 1765000000.25;
const char kWarning[] = "WARNING: OVERFLOW\n";

// Each row drives two tests, one for elapsedTOD and one for elapsedTODPrint.
struct IntervalCase {
    const char *name;
    double stop;
    double start;
    double elapsed;         // what elapsedTOD returns
    const char *elapsedOut; // what elapsedTOD writes
    const char *printOut;   // what elapsedTODPrint writes
};

void PrintTo(const IntervalCase &c, std::ostream *os)
{
    *os << c.name;
}

// An interval counts only if stop is strictly later than start; otherwise the result is 0.0 with a
// warning. In the one-microsecond row, doubles near kNow are 2^-22 apart, so the difference comes
// out as four steps, about 0.00000095, which still prints as 0.000001.
const IntervalCase kIntervals[] = {
    {"StopAfterStart", 2.5, 1.0, 1.5, "", "dt=1.500000\n"},
    {"StopBeforeStart", 1.0, 2.5, 0.0, kWarning, kWarning},
    {"EqualReadings", kNow, kNow, 0.0, kWarning, kWarning},
    {"OneMicrosecondApart", kNow + 0.000001, kNow, 0.000001, "", "dt=0.000001\n"},
    {"NaNStop", kNaN, 1.0, 0.0, kWarning, kWarning},
    {"NaNStart", 1.0, kNaN, 0.0, kWarning, kWarning},
    // A failed start reading (0.0) yields the whole stop reading.
    {"FailedStart", kNow, 0.0, kNow, "", "dt=1765000000.250000\n"},
    {"FailedStop", 0.0, kNow, 0.0, kWarning, kWarning},
};

class Interval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(Interval, ElapsedReturnsAndWrites)
{
    const IntervalCase &c = GetParam();
    ::testing::internal::CaptureStdout();
    const double got = elapsedTOD(c.stop, c.start);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.elapsedOut);
    // A refused interval must give exactly zero; the tolerance below is only for real differences,
    // which carry rounding.
    if (c.elapsed == 0.0) {
        EXPECT_EQ(got, 0.0);
    } else {
        // Near the present, neighbouring doubles lie about a quarter microsecond apart.
        EXPECT_NEAR(got, c.elapsed, 0.25e-6);
        EXPECT_GT(got, 0.0);
    }
}

TEST_P(Interval, PrintWrites)
{
    const IntervalCase &c = GetParam();
    ::testing::internal::CaptureStdout();
    elapsedTODPrint(c.stop, c.start);
    // For a refused interval the warning stands alone, with no dt= line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printOut);
}

INSTANTIATE_TEST_SUITE_P(Readings, Interval, ::testing::ValuesIn(kIntervals),
                         [](const ::testing::TestParamInfo<IntervalCase> &p) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters and digits.
                             return std::string(p.param.name);
                         });

class ReadTOD : public ::testing::Test {
protected:
    // Without this, a fixed or failing clock would carry over into the next test, such as the one
    // that reads the real clock.
    void TearDown() override { clockMode = Clock::Real; }
};

TEST_F(ReadTOD, AddsTheMicrosecondsAsAFraction)
{
    clockMode = Clock::Fixed;
    fixedReading = {12, 500000};
    EXPECT_EQ(readTOD(), 12.5);
    fixedReading = {1765000000, 250000};
    EXPECT_EQ(readTOD(), kNow);
}

TEST_F(ReadTOD, ReadingsInOneMicrosecondAreEqualAndGiveTheWarning)
{
    clockMode = Clock::Fixed;
    fixedReading = {1765000000, 999999};
    // The fixed clock does not advance between the two calls, which makes the readings equal.
    const double start = readTOD();
    const double stop = readTOD();
    EXPECT_EQ(start, stop);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(elapsedTOD(stop, start), 0.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kWarning);
}

TEST_F(ReadTOD, FailureIsReportedAndReadsZero)
{
    clockMode = Clock::Fails;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const double got = readTOD();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "readTOD: Bad address\n");
    // This zero is the input of the FailedStart and FailedStop rows above.
    EXPECT_EQ(got, 0.0);
}

TEST_F(ReadTOD, RealClockReadsTheTimeOfDay)
{
    // std::time drops the fraction of the second, so a reading taken afterwards is not below it
    // unless the clock is set back.
    const double before = static_cast<double>(std::time(nullptr));
    const double got = readTOD();
    EXPECT_GE(got, before);
    EXPECT_LT(got, before + 60.0);
}

} // namespace
