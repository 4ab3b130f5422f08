# Installation and the Debian package.
#
# Layout under the prefix: the program with its Sound folder beside it in lib/quillora (the program
# finds its samples beside its own executable), a symlink bin/quillora to it (the program resolves
# its real path through the link), the desktop files in share, and the user documentation in
# share/doc/quillora with the README's links kept (README.md beside a docs folder).

include(GNUInstallDirs)
set(QUILLORA_INSTALL_APPDIR lib/quillora)

install(TARGETS quillora RUNTIME DESTINATION ${QUILLORA_INSTALL_APPDIR})
install(DIRECTORY ${QUILLORA_SOUND_DIR}/ DESTINATION ${QUILLORA_INSTALL_APPDIR}/Sound
        FILES_MATCHING PATTERN "*.wav")
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  message(STATUS \"Installing: \${bin}/quillora -> ../${QUILLORA_INSTALL_APPDIR}/quillora\")
  file(CREATE_LINK ../${QUILLORA_INSTALL_APPDIR}/quillora \"\${bin}/quillora\" SYMBOLIC)
")

set(QUILLORA_USER_DOCS README.md docs/audio.md docs/midi.md docs/sync.md docs/pattern-format.md docs/screenshot.png
    CACHE INTERNAL "The user documentation the package installs, relative to the source tree")
foreach(doc ${QUILLORA_USER_DOCS})
  get_filename_component(doc_dir ${doc} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillora/${doc_dir})
endforeach()

add_subdirectory(packaging)

# Packages the installed program needs beside the libraries it links: one list, which
# scripts/install-deps.sh reads too.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/runtime-depends QUILLORA_RUNTIME_DEPENDS REGEX "^[^#]")
list(JOIN QUILLORA_RUNTIME_DEPENDS ", " runtime_depends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(QUILLORA_PACKAGE_MAINTAINER "The Quillora developers <quillora@localhost>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QUILLORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loop sequencer for auditioning and arranging short samples")
set(CPACK_PACKAGE_DESCRIPTION "Quillora is a desktop loop sequencer. Its window holds eight channels, each
with a sample list, a volume and a pan slider and 32 steps; press Play and a
playhead walks over the steps, playing each channel's active steps in time.
It comes with its own kit of samples and plays any WAV file added to its
Sound folder.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_depends}")
include(CPack)
