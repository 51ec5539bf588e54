// SPDX-License-Identifier: MIT
#ifndef RTC_CORE_WORKWORD_H
#define RTC_CORE_WORKWORD_H

#include <cstdint>

// Each program's build selects the width of the workload word; the sources are
// written once for every width.
#if !defined(WORKWORD_BITS)
#error "the build must define WORKWORD_BITS (32 or 64)"
#elif WORKWORD_BITS == 64
using WORKWORD = std::uint64_t;
#elif WORKWORD_BITS == 32
using WORKWORD = std::uint32_t;
#else
#error "WORKWORD_BITS must be 32 or 64"
#endif

// Counter samples and cycle counts are 64 bits in every program.
using UINT64 = std::uint64_t;

#endif
