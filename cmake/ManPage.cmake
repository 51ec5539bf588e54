# SPDX-License-Identifier: MIT
# rtc_man_page(<page>): compresses the hand-written roff page <page> (name.section,
# beside the calling CMakeLists.txt) at build time and installs it in its section.
find_program(RTC_GZIP gzip REQUIRED)

function(rtc_man_page page)
  if(NOT page MATCHES "^(.+)\\.([1-9])$")
    message(FATAL_ERROR "rtc_man_page: ${page} is not of the form name.section")
  endif()
  set(section ${CMAKE_MATCH_2})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  # gzip -n leaves the name and time stamp out, so the package is reproducible.
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${RTC_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()
