# SPDX-License-Identifier: MIT
# Looks for every library and tool the build and the tests need before anything is
# configured, and names all that are missing at once, each with the Debian package
# that has it (tools/install-deps installs them all). The tests run the tools found
# here: their paths are RTC_TOOL_<NAME>.

set(rtc_missing "")

# rtc_need_package(<package> <version> <Debian packages>): find_package, noting a miss.
macro(rtc_need_package name version debian)
  find_package(${name} ${version} QUIET)
  if(NOT ${name}_FOUND)
    list(APPEND rtc_missing "${name} ${version} or newer (package ${debian})")
  endif()
endmacro()

rtc_need_package(nlohmann_json 3.10 nlohmann-json3-dev)
rtc_need_package(CLI11 2.1 libcli11-dev)
rtc_need_package(NLopt 2.7 libnlopt-cxx-dev)
rtc_need_package(Boost 1.74 libboost-math-dev)
# rtsurvey's linker (survey/cli).
find_program(RTC_TOOL_LD_LLD ld.lld)
if(NOT RTC_TOOL_LD_LLD)
  list(APPEND rtc_missing "ld.lld (package lld)")
endif()

if(RTC_BUILD_TESTS)
  rtc_need_package(GTest 1.12 "libgtest-dev and libgmock-dev")
  # The process tests drive the programs through these, and run the field's own
  # latency and load tools.
  set(rtc_test_tools strace:strace setpriv:util-linux prlimit:util-linux chrt:util-linux
    taskset:util-linux script:bsdutils stdbuf:coreutils env:coreutils objdump:binutils
    python3:python3 gnuplot:gnuplot-nox cyclictest:rt-tests hackbench:rt-tests
    stress-ng:stress-ng)
  foreach(entry IN LISTS rtc_test_tools)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 tool)
    list(GET entry 1 package)
    string(TOUPPER "${tool}" upper)
    string(REPLACE "-" "_" upper "${upper}")
    find_program(RTC_TOOL_${upper} ${tool})
    if(NOT RTC_TOOL_${upper})
      list(APPEND rtc_missing "${tool} (package ${package})")
    endif()
  endforeach()
endif()

if(rtc_missing)
  list(JOIN rtc_missing "\n  " rtc_missing)
  message(FATAL_ERROR "Missing, with the Debian package that has each:\n  ${rtc_missing}\n"
    "Install them all with: sudo tools/install-deps\n"
    "(or configure with -DRTC_BUILD_TESTS=OFF to build without the tests).")
endif()
