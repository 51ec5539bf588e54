# SPDX-License-Identifier: MIT
# One case of the project's tools, run as cmake -DCASE=<case> ... -P check.cmake:
# each runs the real tool as a process, under a time limit, and checks its exit
# status and its exact output.
cmake_minimum_required(VERSION 3.25)
set(deps ${SOURCE_DIR}/tools/install-deps)

# run(<status> <stdout regex> <stderr regex> <command>...): runs the command and
# fails unless it exits with <status> and both streams match in whole.
function(run status out err)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE got_out
    ERROR_VARIABLE got_err TIMEOUT 90)
  if(NOT got STREQUAL status OR NOT got_out MATCHES "^${out}$" OR NOT got_err MATCHES "^${err}$")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nexit status: ${got} (wanted ${status})\n"
      "stdout: [${got_out}] (wanted ${out})\nstderr: [${got_err}] (wanted ${err})")
  endif()
endfunction()

# A package that no Debian archive has: surely not installed.
set(absent rtc-surely-absent-package)

if(CASE STREQUAL "InstallDepsFindsEverything")
  # The configuring found every tool the tests run, so the packages are all here.
  run(0 "install-deps: every package is installed \\([0-9]+ checked\\)\n" "" ${deps} --check)
  run(0 "Usage: tools/install-deps .*--check .*" "" ${deps} --help)
elseif(CASE STREQUAL "InstallDepsNamesTheMissing")
  # Only the missing one is named, and --check installs nothing, even as root.
  run(1 "install-deps: missing: ${absent}\n" "" ${deps} --check --with ${absent} --with cmake)
elseif(CASE STREQUAL "InstallDepsNeedsRootToInstall")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(user "")
  if(uid STREQUAL "0")
    set(user ${SETPRIV} --reuid=4242 --regid=4242 --clear-groups --inh-caps=-all)
  endif()
  run(2 "" "install-deps: installing ${absent} needs root: run it with sudo\n"
    ${user} ${deps} --with ${absent})
elseif(CASE STREQUAL "InstallDepsRefusesBadOptions")
  run(2 "" "install-deps: unknown option \"--everything\" \\(see --help\\)\n" ${deps} --everything)
  run(2 "" "install-deps: --with needs a package name\n" ${deps} --check --with)
elseif(CASE STREQUAL "ConfigureNamesEveryMissingPackage")
  # Every search place hidden (the compiler and the build program given by path), so
  # that nothing is found: all is named in one message, before any other error.
  file(REMOVE_RECURSE ${WORK_DIR})
  string(REPLACE ":" ";" path "$ENV{PATH}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      -DRTC_BUILD_TESTS=ON "-DCMAKE_IGNORE_PREFIX_PATH=/;/usr;/usr/local"
      "-DCMAKE_IGNORE_PATH=${path}"
    RESULT_VARIABLE got OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 90)
  file(REMOVE_RECURSE ${WORK_DIR})
  set(wanted "nlohmann_json 3.10 or newer \\(package nlohmann-json3-dev\\)"
    "CLI11 2.1 or newer \\(package libcli11-dev\\)"
    "NLopt 2.7 or newer \\(package libnlopt-cxx-dev\\)"
    "Boost 1.74 or newer \\(package libboost-math-dev\\)" "ld.lld \\(package lld\\)"
    "GTest 1.12 or newer \\(package libgtest-dev and libgmock-dev\\)"
    "strace \\(package strace\\)" "setpriv \\(package util-linux\\)"
    "prlimit \\(package util-linux\\)" "chrt \\(package util-linux\\)"
    "taskset \\(package util-linux\\)" "script \\(package bsdutils\\)"
    "stdbuf \\(package coreutils\\)" "env \\(package coreutils\\)"
    "objdump \\(package binutils\\)" "python3 \\(package python3\\)"
    "gnuplot \\(package gnuplot-nox\\)" "cyclictest \\(package rt-tests\\)"
    "hackbench \\(package rt-tests\\)" "stress-ng \\(package stress-ng\\)")
  list(JOIN wanted "\n    " lines)
  if(got EQUAL 0 OR NOT err MATCHES "CMake Error at cmake/Dependencies.cmake:[0-9]+ \\(message\\):\n  Missing, with the Debian package that has each:\n\n    ${lines}\n\n  Install them all with: sudo tools/install-deps\n")
    message(FATAL_ERROR "configuring with nothing to find: status ${got}\n${err}")
  endif()
  # Nothing else failed before it.
  string(REGEX MATCHALL "CMake Error" errors "${err}")
  list(LENGTH errors count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "configuring with nothing to find gave ${count} errors:\n${err}")
  endif()
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()
