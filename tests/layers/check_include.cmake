# SPDX-License-Identifier: MIT
# Compiles one line, #include "HEADER", with a layer's include path (INCLUDES, a
# ;-list) and checks the outcome: EXPECT=found must compile, EXPECT=hidden must fail
# because the header is not found (any other failure fails the check too).
file(WRITE ${WORK}/probe.cpp "#include \"${HEADER}\"\n")
set(flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags "-I${dir}")
endforeach()
execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${WORK}/probe.cpp
  RESULT_VARIABLE status ERROR_VARIABLE errors TIMEOUT 60)
if(EXPECT STREQUAL "found" AND NOT status EQUAL 0)
  message(FATAL_ERROR "${HEADER} should be seen by this layer, but:\n${errors}")
elseif(EXPECT STREQUAL "hidden")
  if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} is seen by a layer below it")
  elseif(NOT errors MATCHES "${HEADER}: No such file or directory")
    message(FATAL_ERROR "${HEADER} failed for another reason than being hidden:\n${errors}")
  endif()
endif()
