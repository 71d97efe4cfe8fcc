# The Debian package: `cpack -G DEB` in the build folder writes trelvane_VERSION_ARCH.deb.
# It holds the plain install under /usr plus the component "system" (/etc/trelvane/trelvane.cfg,
# logrotate, systemd units); the maintainer scripts make the user and the spool folders.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "trelvane maintainers <trelvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mail and file processor for FidoNet-technology nodes")
set(CPACK_PACKAGE_DESCRIPTION
  "trelvane tosses FidoNet packets into JAM and *.MSG message bases, filters scanned\n\
messages by rules, draws the trees of the systems mail came through, writes\n\
messages into packets, places files into file areas and hatches them into file\n\
echoes. It works with a mailer such as binkd.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL trelvane system)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME trelvane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The archivers of the default configuration are needed at run time; adduser by postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13, zip, unzip, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
# sharutils: uuencode, which the example node (examples/run.sh) runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arj, p7zip-full, binkd, sharutils")
# Library dependencies (libc, libstdc++, ...) from dpkg-shlibdeps; our own kernel library is
# private, in /usr/lib/trelvane.
find_program(TV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${TV_LIB_DIR})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
  ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
  ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Binaries without their debugging sections, as Debian ships them.
set(CPACK_STRIP_FILES TRUE)
include(CPack)
