# Installs the programs, the board library with its headers and pkg-config file, and the
# desktop files, icons and AppStream metainfo, under the GNU directories (the man pages:
# Man.cmake). Every program of VORLIX_PROGRAMS that is built comes with its
# data/org.vorlix.PROGRAM.* files.
include(GNUInstallDirs)

install(TARGETS vorlix
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(FILES board/vorlix.h board/registers.h vorlix/vorlix_sim.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorlix COMPONENT development)
# The pkg-config file finds its prefix relative to itself, so it stays right for an install
# made with `cmake --install --prefix`.
file(RELATIVE_PATH VORLIX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorlix.pc.in ${CMAKE_BINARY_DIR}/vorlix.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vorlix.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

foreach(program IN LISTS VORLIX_PROGRAMS)
  if(TARGET ${program})
    # The installed programs find the installed library beside them, without environment.
    set_target_properties(${program} PROPERTIES
      INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    install(FILES data/org.vorlix.${program}.desktop
      DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
    install(FILES data/org.vorlix.${program}.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
    install(FILES data/org.vorlix.${program}.metainfo.xml
      DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)
  endif()
endforeach()

# vorlix-sim, the card from the shell, beside the programs.
set_target_properties(vorlix-sim PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS vorlix-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# The limits.d file that lets the real-time group's members use real-time priority: installed
# as a template, which the Debian package puts in /etc/security/limits.d when none is there (an
# administrator who installs from source copies it there).
configure_file(${PROJECT_SOURCE_DIR}/data/realtime-limits.conf.in
  ${CMAKE_BINARY_DIR}/${VORLIX_REALTIME_GROUP}.conf @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${VORLIX_REALTIME_GROUP}.conf
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vorlix/limits.d COMPONENT runtime)
