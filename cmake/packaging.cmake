# Install rules and the Linux packages: a tarball and a .deb, both made by
# CPack from the release build (scripts/package.sh, or `cpack --preset linux`).
# The Windows zip holds exes from two build trees and is put together by
# scripts/package.sh itself.

include(GNUInstallDirs)

set(VELMORA_MAN_PAGE ${CMAKE_BINARY_DIR}/velmora-maint.1)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/velmora-maint.1.in ${VELMORA_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${VELMORA_MAN_PAGE}.gz
  COMMAND gzip -9nf -k ${VELMORA_MAN_PAGE}
  DEPENDS ${VELMORA_MAN_PAGE}
  COMMENT "Compressing the man page")
add_custom_target(velmora_man_page ALL DEPENDS ${VELMORA_MAN_PAGE}.gz)

install(TARGETS velmora-maint RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELMORA_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The changelog as Debian keeps one for a package of its own making (a
# native package: changelog.gz), compressed as the man page is.
set(VELMORA_CHANGELOG ${CMAKE_BINARY_DIR}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/changelog ${VELMORA_CHANGELOG} COPYONLY)
add_custom_command(OUTPUT ${VELMORA_CHANGELOG}.gz
  COMMAND gzip -9nf -k ${VELMORA_CHANGELOG}
  DEPENDS ${VELMORA_CHANGELOG}
  COMMENT "Compressing the changelog")
add_custom_target(velmora_changelog ALL DEPENDS ${VELMORA_CHANGELOG}.gz)

set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmora-maint)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
  ${VELMORA_CHANGELOG}.gz DESTINATION ${VELMORA_DOC_DIR})

set(CPACK_PACKAGE_NAME velmora-maint)
set(CPACK_PACKAGE_VENDOR Morlek)
set(CPACK_PACKAGE_CONTACT "Morlek <support@morlek.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintenance helper of the installed game Velmora")
# Debian's extended description: lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "Run by the game's installer and uninstaller: removes the uninstall entry,
empties and removes chosen folders of the installation, and saves or restores
the release files. Every failed removal is one line on standard output.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME velmora-maint-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/linux/postinst
  ${PROJECT_SOURCE_DIR}/packaging/linux/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
