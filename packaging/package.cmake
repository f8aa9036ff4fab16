# Installing as operators install daemons: the programs in /usr, the systemd
# unit beside the system's units, the example settings and the schemas under
# /usr/share/korvex; the program directory /opt/korvex is the korvex user's
# and is made by the package's maintainer scripts, not by the install.
# `cmake --install build` lays this out under the prefix (default /usr, where
# the unit expects the daemon); `make deb` packs it with CPack.
include(GNUInstallDirs)

install(TARGETS korvexd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS korvexctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/korvexd.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/Korvex.ini.example DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex)
install(FILES ${PROJECT_SOURCE_DIR}/schema/sqlite.sql ${PROJECT_SOURCE_DIR}/schema/mssql.sql
              ${PROJECT_SOURCE_DIR}/schema/postgresql.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex/schema)
install(FILES ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-sqlite.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-mssql.sql
              ${PROJECT_SOURCE_DIR}/schema/upgrades/argon2id-postgresql.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex/schema/upgrades)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvex operators <korvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvex login daemon for an online role-playing game's server cluster")
# A Debian package lives in /usr whatever prefix the build tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "prometheus")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql, tdsodbc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
