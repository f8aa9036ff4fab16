# Installing as the system's own daemons are installed: the programs in /usr,
# the systemd unit and tmpfiles.d rule beside the system's, the manual pages,
# the example settings and the schemas under /usr/share/korvex. Installed
# there, the programs keep their settings, state, logs and socket in the
# system's folders (KORVEX_*_DIR in CMakeLists.txt). `cmake --install build`
# lays this out under the prefix (default /usr, where the unit expects the
# daemon); the Debian package (debian/, `make deb`) installs it and adds
# /etc/korvex/Korvex.ini (packaging/Korvex.ini: a new site's settings), the
# user and the folders.

install(TARGETS korvexd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS korvexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where systemd takes the units of the system's packages from: /lib/systemd/system
# on Debian 12 (the only place its debhelper looks), /usr/lib/systemd/system later.
set(KORVEX_UNIT_DIR lib/systemd/system)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  pkg_get_variable(KORVEX_SYSTEM_UNIT_DIR systemd systemdsystemunitdir)
  if(KORVEX_SYSTEM_UNIT_DIR)
    set(KORVEX_UNIT_DIR ${KORVEX_SYSTEM_UNIT_DIR})
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvexd.service DESTINATION ${KORVEX_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvex.tmpfiles DESTINATION lib/tmpfiles.d RENAME korvex.conf)
install(FILES ${PROJECT_SOURCE_DIR}/Korvex.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex)
install(FILES ${PROJECT_SOURCE_DIR}/schema/sqlite.sql ${PROJECT_SOURCE_DIR}/schema/mssql.sql
              ${PROJECT_SOURCE_DIR}/schema/postgresql.sql ${PROJECT_SOURCE_DIR}/schema/mariadb.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex/schema)
install(FILES ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-sqlite.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-mssql.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-postgresql.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/standby-postgresql.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-mariadb.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex/schema/upgrades)

# The manual pages carry the version they describe.
foreach(page korvexd.8 korvexctl.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
