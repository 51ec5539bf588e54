# SPDX-License-Identifier: MIT
# Run by `cmake --install` (and CPack) for one manual page, from rtc_man_page: the
# page naming this installation's documentation folder where the source names the
# Debian package's, compressed and installed in its section.
foreach(dir DOCDIR MANDIR)
  if(IS_ABSOLUTE "${RTC_${dir}}")
    set(${dir} "${RTC_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${RTC_${dir}}")
  endif()
endforeach()

get_filename_component(name "${RTC_PAGE_SOURCE}" NAME)
file(READ "${RTC_PAGE_SOURCE}" text)
# A hyphen in a path is written \- in roff, as the page writes its own; \: after
# each slash lets a long prefix break across lines, where it would not fit one.
string(REPLACE "-" "\\-" roff_docdir "${DOCDIR}")
string(REPLACE "/" "/\\:" roff_docdir "${roff_docdir}")
string(REPLACE "/usr/share/doc/rtcharacterise" "${roff_docdir}" text "${text}")
file(MAKE_DIRECTORY "${RTC_PAGE_WORK}")
file(WRITE "${RTC_PAGE_WORK}/${name}" "${text}")
# gzip -n leaves the name and time stamp out, so the package is reproducible.
execute_process(COMMAND "${RTC_GZIP}" -9nf "${RTC_PAGE_WORK}/${name}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip -9nf ${RTC_PAGE_WORK}/${name} failed: ${status}")
endif()
file(INSTALL "${RTC_PAGE_WORK}/${name}.gz" DESTINATION "${MANDIR}/man${RTC_PAGE_SECTION}")
