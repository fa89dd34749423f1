# Installation and the Debian package.
#
#   <prefix>/bin/korvat
#   <prefix>/share/man/man1/korvat.1.gz   (korvat.1 when gzip is missing)
#   <prefix>/share/doc/korvat/copyright
#
# `cmake --install <build>` honours CMAKE_INSTALL_PREFIX (default /usr/local)
# and the DESTDIR environment variable; `cpack -G DEB` packages the same
# files under /usr, with share/doc/korvat/changelog.Debian.gz and the
# maintainer scripts that list korvat in /etc/shells.

include(GNUInstallDirs)

# The installed interpreter is stripped, whatever the build type: its debug
# information stays with the build folder's korvat.
install(CODE "set(CMAKE_INSTALL_DO_STRIP ON)" COMPONENT korvat)
install(TARGETS korvat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvat)

# The manual page is installed compressed, as Debian keeps them; man(1)
# reads it either way.
find_program(KORVAT_GZIP gzip)
set(KORVAT_MAN_SOURCE "${CMAKE_SOURCE_DIR}/docs/korvat.1")
if(KORVAT_GZIP)
  set(KORVAT_MAN_PAGE "${CMAKE_BINARY_DIR}/man/korvat.1.gz")
  add_custom_command(
    OUTPUT "${KORVAT_MAN_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND "${CMAKE_COMMAND}" -E copy "${KORVAT_MAN_SOURCE}" "${CMAKE_BINARY_DIR}/man/korvat.1"
    COMMAND "${KORVAT_GZIP}" -9 -n -f "${CMAKE_BINARY_DIR}/man/korvat.1"
    DEPENDS "${KORVAT_MAN_SOURCE}"
    COMMENT "Compressing the manual page korvat.1"
    VERBATIM)
  add_custom_target(korvat_man ALL DEPENDS "${KORVAT_MAN_PAGE}")
else()
  set(KORVAT_MAN_PAGE "${KORVAT_MAN_SOURCE}")
endif()
install(FILES "${KORVAT_MAN_PAGE}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT korvat)

install(FILES "${CMAKE_SOURCE_DIR}/docs/copyright" DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT korvat)

# `uninstall` removes every file that the last install recorded in
# install_manifest.txt (paths without DESTDIR), under the DESTDIR given to
# the uninstall, and korvat's documentation folder once it is empty.
set(KORVAT_UNINSTALL_SCRIPT "${CMAKE_BINARY_DIR}/korvat_uninstall.cmake")
file(WRITE "${KORVAT_UNINSTALL_SCRIPT}" [=[
set(manifest "${CMAKE_CURRENT_LIST_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} does not exist (run the install first).")
endif()
file(STRINGS "${manifest}" installed)
foreach(file IN LISTS installed)
  set(path "$ENV{DESTDIR}${file}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  else()
    message(STATUS "Not there: ${path}")
  endif()
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder MATCHES "/doc/korvat$" AND IS_DIRECTORY "${folder}")
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
]=])
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" -P "${KORVAT_UNINSTALL_SCRIPT}"
  COMMENT "Removing the installed files of korvat"
  VERBATIM)

# The Debian package: version <project version>-<KORVAT_DEB_RELEASE>.
set(KORVAT_DEB_RELEASE 1)
set(KORVAT_DEB_VERSION "${PROJECT_VERSION}-${KORVAT_DEB_RELEASE}")
set(KORVAT_MAINTAINER "korvat developers <korvat-devel@lists.korvat.invalid>")

# The package's own documentation, installed only into the package (the
# component debian is left out of a plain install).
set(KORVAT_DEB_CHANGELOG "${CMAKE_BINARY_DIR}/debian/changelog.Debian")
configure_file("${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in" "${KORVAT_DEB_CHANGELOG}" @ONLY)
if(KORVAT_GZIP)
  add_custom_command(
    OUTPUT "${KORVAT_DEB_CHANGELOG}.gz"
    COMMAND "${KORVAT_GZIP}" -9 -n -k -f "${KORVAT_DEB_CHANGELOG}"
    DEPENDS "${KORVAT_DEB_CHANGELOG}"
    COMMENT "Compressing changelog.Debian"
    VERBATIM)
  add_custom_target(korvat_deb_changelog ALL DEPENDS "${KORVAT_DEB_CHANGELOG}.gz")
  install(FILES "${KORVAT_DEB_CHANGELOG}.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR "DEB")
# CPack installs its components into its staging folder, so its records go
# to install_manifest_<component>.txt and leave the install_manifest.txt of
# a real install (which `uninstall` reads) alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};korvat;korvat;/"
                                 "${CMAKE_BINARY_DIR};korvat;debian;/")
set(CPACK_PACKAGE_NAME "korvat")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "${KORVAT_DEB_RELEASE}")
set(CPACK_PACKAGE_VENDOR "korvat developers")
set(CPACK_PACKAGE_CONTACT "${KORVAT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVAT_MAINTAINER}")
# postinst and postrm add korvat to /etc/shells and take it out again
# (add-shell and remove-shell of debianutils, which is essential).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/cmake/debian/postinst"
                                       "${CMAKE_SOURCE_DIR}/cmake/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive command interpreter for a Linux terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "korvat prompts with the current directory, reads lines through GNU readline
and runs one command or a pipeline with redirections, here-documents, quotes,
variable expansion and seven builtins.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "shells")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# readline is loaded at a terminal by its soname, not linked, so no tool
# that reads korvat's links sees it: the package named here provides it, at
# least the version korvat was built against. The package that holds the
# library file, as dpkg knows it; else the name Debian gives a library
# package after its soname (libreadline.so.8: libreadline8).
set(KORVAT_READLINE_PACKAGE "")
find_program(KORVAT_DPKG_QUERY dpkg-query)
mark_as_advanced(KORVAT_DPKG_QUERY)
if(KORVAT_DPKG_QUERY)
  execute_process(COMMAND "${KORVAT_DPKG_QUERY}" -S "*/${KORVAT_READLINE_SONAME}"
                  OUTPUT_VARIABLE owners ERROR_QUIET)
  if(owners MATCHES "^([a-z0-9][a-z0-9+.-]*)(:[a-z0-9-]+)?: ")
    set(KORVAT_READLINE_PACKAGE "${CMAKE_MATCH_1}")
  endif()
endif()
if(NOT KORVAT_READLINE_PACKAGE)
  string(REGEX REPLACE "^(lib.*)\\.so\\.([0-9]+)$" "\\1;\\2" parts "${KORVAT_READLINE_SONAME}")
  list(GET parts 0 name)
  list(GET parts -1 major)
  if(name MATCHES "[0-9]$")
    set(KORVAT_READLINE_PACKAGE "${name}-${major}")
  else()
    set(KORVAT_READLINE_PACKAGE "${name}${major}")
  endif()
endif()
set(KORVAT_READLINE_DEPENDS "${KORVAT_READLINE_PACKAGE} (>= ${READLINE_VERSION})")
# Dependencies from the linked libraries where dpkg-shlibdeps is there (it
# adds them to the ones given here), else the libraries korvat links
# against by name.
find_program(KORVAT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVAT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${KORVAT_READLINE_DEPENDS}")
else()
  if(KORVAT_CXX_RUNTIME_LINKED_IN)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, ${KORVAT_READLINE_DEPENDS}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, ${KORVAT_READLINE_DEPENDS}, libstdc++6")
  endif()
endif()
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "__pycache__")

include(CPack)
