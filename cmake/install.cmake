# What `cmake --install` puts under the prefix: the program, its manual page
# (compressed, as distributions ship them), the bash completion and the manual.
include(GNUInstallDirs)
find_program(FENK_GZIP gzip)
mark_as_advanced(FENK_GZIP)

# Compresses a file of the sources into the build directory at build time.
function(fenk_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${output} -DGZIP=${FENK_GZIP}
            -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Compressing ${source}")
endfunction()

fenk_gzip(${CMAKE_SOURCE_DIR}/docs/fenk.1 ${CMAKE_BINARY_DIR}/fenk.1.gz)
add_custom_target(fenk_man ALL DEPENDS ${CMAKE_BINARY_DIR}/fenk.1.gz)

install(TARGETS fenk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/fenk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/fenk.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME fenk)
# The README, and the manual (every Markdown page of docs/, whose index is
# also called README.md) in a folder of its own.
file(GLOB fenk_manual CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${fenk_manual} DESTINATION ${CMAKE_INSTALL_DOCDIR}/manual)
