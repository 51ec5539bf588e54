// SPDX-License-Identifier: MIT
// The machine context read partly on a thread of its own while the caller works: every
// item, the same beside another reading, a reading left untaken waited for, a second
// take refused. Built under ThreadSanitizer as well, where a race between the readers and
// the caller would fail the run.
#include "context.h"
#include "context_samples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>

#include <sched.h>

namespace fs = std::filesystem;
using nlohmann::json;
using rtsurvey::Context;
using rtsurvey::ContextReading;

namespace {

const fs::path &kFixtures = kContextFixtures;

// Each machine's tree read twice at once: the caller reads it while a reading it
// started is under way.
TEST(ContextReading, GivesEveryItemBesideAnotherReading)
{
    for (const char *machine : {"desktop", "kvm", "rt"}) {
        ContextReading reading(kFixtures / machine);
        const json other = asTable(rtsurvey::readContext(kFixtures / machine));
        EXPECT_EQ(asTable(reading.take()), other) << machine;
        EXPECT_EQ(other.size(), 25U) << machine; // every item, the counter rate included
    }
}

// Left untaken (a command line that turns out to be an error), the reading is waited
// for: its thread must not outlive what it reads.
TEST(ContextReading, LeftUntakenIsWaitedFor)
{
    for (int i = 0; i < 20; ++i) {
        const ContextReading reading(i % 2 == 0 ? fs::path("/") : kFixtures / "rt");
    }
    SUCCEED();
}

// The threads of this process not on their way out. A joined thread may still be
// listed for a moment: the kernel wakes its joiner early in the thread's exit, and
// lists it until the end of it, with PF_EXITING in its flags all the while.
std::ptrdiff_t threadsOfThisProcess()
{
    constexpr unsigned long kExiting = 0x4; // PF_EXITING
    std::ptrdiff_t running = 0;
    for (const auto &entry : fs::directory_iterator("/proc/self/task")) {
        std::string stat;
        try {
            std::ifstream file(entry.path() / "stat");
            stat.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure &) {
            continue; // gone since it was listed (ESRCH)
        }
        const auto name = stat.rfind(')');
        if (name == std::string::npos) {
            continue; // gone since it was listed
        }
        // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags.
        std::istringstream fields(stat.substr(name + 1));
        std::string skipped;
        unsigned long flags = 0;
        for (int i = 0; i < 6; ++i) {
            fields >> skipped;
        }
        fields >> flags;
        if ((flags & kExiting) == 0) {
            ++running;
        }
    }
    return running;
}

// Taken, the reading has no thread left, however it waited for it: on the other CPUs
// by spinning, or, with one CPU to run on, by sleeping.
TEST(ContextReading, TakenWithItsThreadEnded)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(sched_getcpu()), &one);
    // A first reading: ThreadSanitizer's run-time starts a thread of its own when the
    // process makes its first, which no reading may be blamed for.
    EXPECT_FALSE(ContextReading(kFixtures / "desktop").take().empty());
    for (const cpu_set_t *cpus : {&all, &one}) {
        ASSERT_EQ(sched_setaffinity(0, sizeof *cpus, cpus), 0);
        for (const fs::path &root : {fs::path("/"), kFixtures / "desktop"}) {
            const auto before = threadsOfThisProcess();
            ContextReading reading(root);
            EXPECT_FALSE(reading.take().empty());
            EXPECT_EQ(threadsOfThisProcess(), before) << root << ", " << CPU_COUNT(cpus) << " CPUs";
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST(ContextReading, TakenOnce)
{
    ContextReading reading(kFixtures / "kvm");
    EXPECT_EQ(reading.take().at("kernel_tsc_hz").source, "/dev/kmsg");
    EXPECT_THROW(reading.take(), std::future_error);
}

} // namespace
