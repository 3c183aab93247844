# make install: the program directory (the program, its libraries and the
# default files), the command pontyx in bin/, and the system user the
# service runs as.  DESTDIR is honoured; the user is made only when
# installing into this very system as root.
set(PONTYX_PROGRAM_DIR "lib/pontyx" CACHE STRING "Program directory, relative to the install prefix")
if(NOT TARGET pontyx)
  return()
endif()
set(pontyx_libraries kelvane stavik wtclient)
# The program finds its libraries beside itself, wherever the directory lies.
set_target_properties(pontyx ${pontyx_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS pontyx RUNTIME DESTINATION ${PONTYX_PROGRAM_DIR})
install(TARGETS ${pontyx_libraries} LIBRARY DESTINATION ${PONTYX_PROGRAM_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/host/defaults/Pontyx.config ${CMAKE_SOURCE_DIR}/host/defaults/binary_values.txt
        DESTINATION ${PONTYX_PROGRAM_DIR})
configure_file(${CMAKE_SOURCE_DIR}/host/defaults/pontyx-sysusers.conf.in ${CMAKE_BINARY_DIR}/pontyx-sysusers.conf @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pontyx-sysusers.conf DESTINATION lib/sysusers.d RENAME pontyx.conf)
install(CODE "
  set(prefix \"\$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}\")
  file(MAKE_DIRECTORY \"\${prefix}/bin\")
  file(CREATE_LINK \"../${PONTYX_PROGRAM_DIR}/pontyx\" \"\${prefix}/bin/pontyx\" SYMBOLIC)
  message(STATUS \"Program directory: \${prefix}/${PONTYX_PROGRAM_DIR}\")
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(sysusers systemd-sysusers)
    if(uid STREQUAL \"0\" AND sysusers)
      execute_process(COMMAND \${sysusers} \"\${prefix}/lib/sysusers.d/pontyx.conf\")
    endif()
  endif()
")
