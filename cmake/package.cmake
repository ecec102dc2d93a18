# Packages made by `cpack -G DEB` and `cpack -G TGZ` in the build directory:
# what `cmake --install` installs, with the copyright notice and a changelog
# as Debian wants them in the documentation directory.
set(FENK_MAINTAINER "fenk developers <maintainers@fenk.invalid>")
string(TIMESTAMP FENK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
fenk_gzip(${CMAKE_BINARY_DIR}/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_target(fenk_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME fenk)
set(CPACK_PACKAGE_VENDOR "fenk developers")
set(CPACK_PACKAGE_CONTACT "${FENK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "assembler for 16- and 32-bit x86 code")
set(CPACK_PACKAGE_FILE_NAME "fenk-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FENK_MAINTAINER}")
# The extended description under the summary line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "fenk assembles x86 sources for the 8086 up to the Pentium 4 with SSE3,
including the x87, MMX and 3DNow! instructions, with a macro preprocessor.
It writes flat binaries (DOS .COM programs, boot sectors) with an optional
map file, or OMF object modules for DOS linkers with optional Borland debug
records, and listings and Makefile dependencies.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The C and C++ run-time libraries the program needs, as dpkg-shlibdeps finds
# them; without it (no dpkg-dev) the package names them itself.
find_program(FENK_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(FENK_DPKG_SHLIBDEPS)
if(FENK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
