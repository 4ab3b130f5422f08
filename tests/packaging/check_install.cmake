# Installs the build into a scratch root and checks the layout a desktop expects: the program with
# its Sound folder in lib/quillora, bin/quillora a relative symlink to it, the desktop files and the
# user documentation in share, every installed document the manual page names, and a program started
# through a symlink finding its own folder.
#
#   cmake -DBUILD_DIR=... -DSCRATCH=... -DPROBE=... -DKIT="a.wav;b.wav" -DICON_SIZES="16;32"
#         -DDOCS="README.md;docs/a.md" -DMAN_PAGE=.../quillora.1 -P check_install.cmake

file(REMOVE_RECURSE ${SCRATCH})
set(ENV{DESTDIR} ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
set(usr ${SCRATCH}/usr)

set(expected lib/quillora/quillora
             share/applications/org.quillora.quillora.desktop
             share/metainfo/org.quillora.quillora.metainfo.xml
             share/mime/packages/quillora.xml
             share/man/man1/quillora.1.gz
             share/icons/hicolor/scalable/apps/quillora.svg)
foreach(size ${ICON_SIZES})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/quillora.png)
endforeach()
foreach(name ${KIT})
  list(APPEND expected lib/quillora/Sound/${name})
endforeach()
foreach(doc ${DOCS})
  list(APPEND expected share/doc/quillora/${doc})
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${usr} ${usr}/*)
list(REMOVE_ITEM installed bin/quillora)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files differ\n installed: ${installed}\n expected: ${expected}")
endif()

if(NOT IS_SYMLINK ${usr}/bin/quillora)
  message(FATAL_ERROR "bin/quillora is not a symlink")
endif()
file(READ_SYMLINK ${usr}/bin/quillora target)
if(NOT target STREQUAL "../lib/quillora/quillora")
  message(FATAL_ERROR "bin/quillora points at '${target}', not ../lib/quillora/quillora")
endif()

# The manual page sends its reader to installed documents: each must be there. (Its source writes
# a hyphen as "\-".)
file(READ ${MAN_PAGE} man)
string(REPLACE "\\-" "-" man "${man}")
string(REGEX MATCHALL "/usr/share/doc/quillora/[A-Za-z0-9_./-]*[A-Za-z0-9]" named "${man}")
if(NOT named)
  message(FATAL_ERROR "the manual page names no installed document")
endif()
foreach(path ${named})
  if(NOT EXISTS ${SCRATCH}${path})
    message(FATAL_ERROR "the manual page names ${path}, which is not installed")
  endif()
endforeach()

# A program of the same kind, placed beside the installed one and started through a bin symlink,
# must name the real folder, where the Sound folder is.
file(COPY ${PROBE} DESTINATION ${usr}/lib/quillora)
get_filename_component(probe_name ${PROBE} NAME)
file(CREATE_LINK ../lib/quillora/${probe_name} ${usr}/bin/${probe_name} SYMBOLIC)
execute_process(COMMAND ${usr}/bin/${probe_name} RESULT_VARIABLE rc OUTPUT_VARIABLE folder
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH ${usr}/lib/quillora real_folder)
if(NOT rc EQUAL 0 OR NOT folder STREQUAL real_folder)
  message(FATAL_ERROR "started through its symlink, the program's folder is '${folder}' (exit ${rc}), not ${real_folder}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "install layout ok")
