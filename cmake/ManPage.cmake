# SPDX-License-Identifier: MIT
# rtc_man_page(<page>): installs the hand-written roff page <page> (name.section,
# beside the calling CMakeLists.txt) in its section, compressed. The page is made at
# installation (cmake/InstallManPage.cmake), because only then is the prefix known
# (`cmake --install --prefix` may change it): the installation's own documentation
# folder is written in place of the Debian package's, /usr/share/doc/rtcharacterise.
find_program(RTC_GZIP gzip REQUIRED)

function(rtc_man_page page)
  if(NOT page MATCHES "^(.+)\\.([1-9])$")
    message(FATAL_ERROR "rtc_man_page: ${page} is not of the form name.section")
  endif()
  set(section ${CMAKE_MATCH_2})
  install(CODE "
    set(RTC_PAGE_SOURCE \"${CMAKE_CURRENT_SOURCE_DIR}/${page}\")
    set(RTC_PAGE_WORK \"${CMAKE_CURRENT_BINARY_DIR}/man\")
    set(RTC_PAGE_SECTION ${section})
    set(RTC_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(RTC_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    set(RTC_GZIP \"${RTC_GZIP}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/InstallManPage.cmake\")")
endfunction()
