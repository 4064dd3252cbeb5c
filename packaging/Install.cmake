# Install rules (`cmake --install`) and the Debian package (`cpack -G DEB`):
# the helper and its request process, the client, the systemd user unit and
# the README.
set(CMAKE_INSTALL_DOCDIR "share/doc/twkhelper" CACHE PATH
    "Documentation directory")
include(GNUInstallDirs)
set(TWK_SYSTEMD_USER_UNIT_DIR "${CMAKE_INSTALL_LIBDIR}/systemd/user" CACHE PATH
    "Directory of systemd user units, relative to the prefix")
# Debian keeps user units in lib/, not in the multiarch library directory.
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
  set(TWK_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE PATH "" FORCE)
endif()

install(TARGETS twkhelper twkctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The helper's request process; the helper looks for it at
# ../libexec/twkhelper/ from its own directory.
install(TARGETS twkfetch RUNTIME DESTINATION libexec/twkhelper)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Prometheus rules (with their promtool tests) and the Grafana dashboard.
install(FILES packaging/prometheus/twkhelper.rules.yml
              packaging/prometheus/twkhelper.rules.test.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twkhelper/prometheus)
install(FILES packaging/grafana/twkhelper-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twkhelper/grafana)

# The unit names the installed binary, so it is written at install time,
# when the prefix is known (cpack installs under its own prefix).
set(TWK_UNIT_STAGING "${CMAKE_BINARY_DIR}/packaging/twkhelper.service")
install(CODE "
  set(TWK_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(TWK_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  set(TWK_APP_GROUP_IDENTIFIER \"${TWK_APP_GROUP_IDENTIFIER}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/systemd/twkhelper.service.in\"
                 \"${TWK_UNIT_STAGING}\" @ONLY)
")
install(FILES "${TWK_UNIT_STAGING}" DESTINATION ${TWK_SYSTEMD_USER_UNIT_DIR})

# The tray item: a user unit bound to the graphical session and an XDG
# autostart entry, both naming the installed client. Neither starts anything
# until the user enables it (the entry is kept out of the autostart
# directories: the user copies it into ~/.config/autostart).
set(TWK_TRAY_UNIT_STAGING "${CMAKE_BINARY_DIR}/packaging/twkctl-tray.service")
set(TWK_TRAY_DESKTOP_STAGING "${CMAKE_BINARY_DIR}/packaging/twkctl-tray.desktop")
install(CODE "
  set(TWK_BIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(TWK_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/systemd/twkctl-tray.service.in\"
                 \"${TWK_TRAY_UNIT_STAGING}\" @ONLY)
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/packaging/xdg/twkctl-tray.desktop.in\"
                 \"${TWK_TRAY_DESKTOP_STAGING}\" @ONLY)
")
install(FILES "${TWK_TRAY_UNIT_STAGING}" DESTINATION ${TWK_SYSTEMD_USER_UNIT_DIR})
install(FILES "${TWK_TRAY_DESKTOP_STAGING}"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twkhelper)

set(TWK_PACKAGE_MAINTAINER "TWKHelper developers <noreply@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twkhelper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "System monitor helper: snapshot over loopback HTTP, twkctl, Prometheus metrics")
set(CPACK_PACKAGE_DESCRIPTION
    "Samples the machine once a second and serves the snapshot and the top processes as JSON on 127.0.0.1:18932, guarded by a token. Includes the twkctl client (live terminal view, status-bar line), a systemd user unit and a Prometheus /metrics route.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TWK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies from the binaries' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
include(CPack)
