# `cmake --install build --prefix P` lays out the FHS tree the program expects:
#   P/bin/trelvane                          RUNPATH $ORIGIN/../lib/trelvane
#   P/lib/trelvane/libtrelvane-kernel.so    the kernel finds its plug-ins in plugins/ beside itself
#   P/lib/trelvane/plugins/*.so             RUNPATH $ORIGIN/..
#   P/share/trelvane/english.lng            ../../share/trelvane from the kernel's folder
#   P/share/doc/trelvane/examples/          the example node
#   P/share/man/man1, man5                  trelvane(1), trelvane-convert(1), trelvane.cfg(5)
# The program finds its parts relative to itself, so the folders are fixed relative to the prefix
# (not taken from GNUInstallDirs) and a moved prefix keeps working.
#
# The files a system package adds (/etc/trelvane, logrotate, systemd units) are the component
# "system", left out of a plain install: they name /usr and /var paths and belong to the package.

set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME trelvane)
# Folders made by the install are not writable by group or others whatever the umask: the kernel
# refuses plug-ins below such a folder.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TV_INSTALL_LIB_DIR lib/trelvane)
set(TV_INSTALL_PLUGIN_DIR lib/trelvane/plugins)
set(TV_INSTALL_DATA_DIR share/trelvane)
set(TV_INSTALL_DOC_DIR share/doc/trelvane)
set(TV_PLUGIN_TARGETS vivu folian hatcher postor routex)

set_target_properties(trelvane PROPERTIES INSTALL_RPATH "$ORIGIN/../${TV_INSTALL_LIB_DIR}")
set_target_properties(${TV_PLUGIN_TARGETS} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS trelvane RUNTIME DESTINATION bin)
install(TARGETS trelvane-kernel LIBRARY DESTINATION ${TV_INSTALL_LIB_DIR})
install(TARGETS ${TV_PLUGIN_TARGETS} LIBRARY DESTINATION ${TV_INSTALL_PLUGIN_DIR})
install(FILES ${TV_LIB_DIR}/english.lng DESTINATION ${TV_INSTALL_DATA_DIR})

# The example node: only its sources, never the results a run of it left in the source tree.
install(FILES examples/trelvane.cfg examples/binkd.conf DESTINATION ${TV_INSTALL_DOC_DIR}/examples)
install(PROGRAMS examples/run.sh examples/make_bases.sh examples/make_packets.sh
  DESTINATION ${TV_INSTALL_DOC_DIR}/examples)
install(DIRECTORY examples/conf DESTINATION ${TV_INSTALL_DOC_DIR}/examples)
install(FILES README.md DESTINATION ${TV_INSTALL_DOC_DIR})
install(DIRECTORY doc/ DESTINATION ${TV_INSTALL_DOC_DIR})

# Man pages, compressed as Debian ships them (man reads either).
find_program(TV_GZIP gzip)
foreach(page trelvane.1 trelvane.cfg.5 trelvane-convert.1)
  string(REGEX MATCH "[0-9]$" section ${page})
  if(TV_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${TV_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${CMAKE_SOURCE_DIR}/man/${page})
    list(APPEND TV_MAN_OUTPUTS ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION share/man/man${section})
  else()
    install(FILES man/${page} DESTINATION share/man/man${section})
  endif()
endforeach()
add_custom_target(tv_man ALL DEPENDS ${TV_MAN_OUTPUTS})

# Bash completion, when the tree has it.
if(EXISTS ${CMAKE_SOURCE_DIR}/completion/trelvane.bash)
  install(FILES completion/trelvane.bash DESTINATION share/bash-completion/completions
    RENAME trelvane)
endif()

# The system package's own files.
install(FILES packaging/debian/trelvane.cfg DESTINATION /etc/trelvane
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES packaging/debian/logrotate DESTINATION /etc/logrotate.d RENAME trelvane
  COMPONENT system EXCLUDE_FROM_ALL)
install(FILES packaging/systemd/trelvane-import.path packaging/systemd/trelvane-import.service
  packaging/systemd/trelvane-export.timer packaging/systemd/trelvane-export.service
  packaging/systemd/trelvane-upkeep.timer packaging/systemd/trelvane-upkeep.service
  DESTINATION lib/systemd/system COMPONENT system EXCLUDE_FROM_ALL)

# The package's copyright and changelog, where Debian keeps them for a native package.
install(FILES packaging/debian/copyright DESTINATION ${TV_INSTALL_DOC_DIR}
  COMPONENT system EXCLUDE_FROM_ALL)
if(TV_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND ${TV_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
      > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
  add_custom_target(tv_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${TV_INSTALL_DOC_DIR}
    COMPONENT system EXCLUDE_FROM_ALL)
else()
  install(FILES packaging/debian/changelog DESTINATION ${TV_INSTALL_DOC_DIR}
    COMPONENT system EXCLUDE_FROM_ALL)
endif()

include(${CMAKE_SOURCE_DIR}/cmake/package.cmake)
