# Install rules (`cmake --install`) and the Debian package (`cpack -G DEB`):
# the helper and its request process, the client, the systemd user unit, the
# udev rule for the energy counters, the manual pages, the README, and the
# package's copyright, changelog and maintainer scripts.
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
# The Prometheus rules (with their promtool tests) and the Grafana dashboard.
install(FILES packaging/prometheus/twkhelper.rules.yml
              packaging/prometheus/twkhelper.rules.test.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twkhelper/prometheus)
install(FILES packaging/grafana/twkhelper-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/twkhelper/grafana)
install(FILES README.md packaging/deb/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages and the changelog, compressed as Debian keeps them (-n: no
# name or time stamp, so the same sources give the same package).
set(TWK_GZIPPED)
foreach(source packaging/man/twkhelper.1 packaging/man/twkctl.1
               packaging/deb/changelog)
  get_filename_component(name ${source} NAME)
  set(gz "${CMAKE_BINARY_DIR}/packaging/${name}.gz")
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${gz}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND TWK_GZIPPED ${gz})
endforeach()
add_custom_target(twkpackagedocs ALL DEPENDS ${TWK_GZIPPED})
install(FILES "${CMAKE_BINARY_DIR}/packaging/twkhelper.1.gz"
              "${CMAKE_BINARY_DIR}/packaging/twkctl.1.gz"
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Read access to the CPU energy counters for the twkpower group, which the
# package's maintainer script creates (empty).
install(FILES packaging/udev/60-twkhelper-powercap.rules
        DESTINATION lib/udev/rules.d)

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
    "system monitor helper serving snapshots over loopback HTTP")
# The long description below the summary, lines under 80 characters; CPack
# indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Samples the machine once a second: CPU load and frequencies, memory,
network and disk throughput, GPU, battery, power and temperatures. Every
two seconds it ranks the top processes by CPU, memory, network, disk, GPU
and power. Both are served as JSON from a token-guarded HTTP server on
the loopback interface, with a Prometheus metrics route.

The twkctl client shows them in a terminal or a status bar. A hardened
systemd user unit runs the helper at login, and a udev rule lets members
of the twkpower group read the CPU energy counters.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TWK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Runtime dependencies from the binaries' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# twkfetch checks the certificates of its HTTPS peers against the system's
# authorities; the group is created with addgroup.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates, adduser")
# No Recommends: systemd. The unit is a file a user manager reads where
# there is one; the helper runs the same by hand. Every Debian system with a
# user manager has systemd already, and on one without it (a container, a
# system with another init) the recommendation would only pull in an init
# that nothing starts. The udev rule is likewise inert without udev.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postinst"
    "${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")
include(CPack)
