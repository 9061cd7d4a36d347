# Man pages, each built at build time by scdoc from its one source, docs/man/NAME.SECTION.scd.in
# (the project's version and the real-time group filled in by CMake, and the options that
# every program shares from common-options.scd.in). A program's page is built when the
# program is; any other page always. A new program needs only its page beside the others.
option(VORLIX_MAN "Build and install the man pages (needs scdoc)" ON)
if(NOT VORLIX_MAN)
  return()
endif()
find_program(SCDOC scdoc)
if(NOT SCDOC)
  message(FATAL_ERROR "scdoc builds the man pages: install it (make deps does) or configure "
                      "with -DVORLIX_MAN=OFF")
endif()
include(GNUInstallDirs)

set(man_sources ${PROJECT_SOURCE_DIR}/docs/man)
file(READ ${man_sources}/common-options.scd.in COMMON_OPTIONS)
string(CONFIGURE "${COMMON_OPTIONS}" COMMON_OPTIONS @ONLY)
file(GLOB man_pages CONFIGURE_DEPENDS ${man_sources}/*.[1-9].scd.in)
set(man_outputs)
foreach(source IN LISTS man_pages)
  get_filename_component(file ${source} NAME)
  string(REGEX REPLACE "\\.scd\\.in$" "" page ${file})          # wavefeed.1
  string(REGEX REPLACE "^(.*)\\.([1-9])$" "\\1" name ${page})    # wavefeed
  string(REGEX REPLACE "^(.*)\\.([1-9])$" "\\2" section ${page}) # 1
  if(name IN_LIST VORLIX_PROGRAMS AND NOT TARGET ${name})
    continue()
  endif()
  set(scd ${CMAKE_BINARY_DIR}/man/${page}.scd)
  set(out ${CMAKE_BINARY_DIR}/man/${page})
  configure_file(${source} ${scd} @ONLY)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c [["$0" < "$1" > "$2"]] ${SCDOC} ${scd} ${out}
    DEPENDS ${scd}
    COMMENT "Man page ${page}"
    VERBATIM)
  list(APPEND man_outputs ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT runtime)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
