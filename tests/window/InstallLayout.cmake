# Installs the build into a scratch root and checks what a desktop and the program itself look for there.
# Run by ctest: cmake -DBUILD_DIR=... -DPREFIX=... -P InstallLayout.cmake
# Through DESTDIR, not --prefix alone: the files with absolute destinations (/etc/kelthar/kelthar.conf,
# /etc/logrotate.d/kelthar) would otherwise land in the host's /etc, and the settings file there would then
# change every later run of the program on this machine.
cmake_minimum_required(VERSION 3.25)
set(ROOT ${PREFIX})
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT} ${CMAKE_COMMAND} --install ${BUILD_DIR}
                        --prefix /usr/local
                RESULT_VARIABLE result OUTPUT_VARIABLE installed)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(PREFIX ${ROOT}/usr/local)

# Every file went under the scratch root, the settings files under its etc.
string(REPLACE "\n" ";" lines "${installed}")
set(seen 0)
foreach(line ${lines})
  if(line MATCHES "^-- (Installing|Up-to-date): (.*)$")
    math(EXPR seen "${seen} + 1")
    string(FIND "${CMAKE_MATCH_2}" "${ROOT}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "installed outside the scratch root: ${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
if(seen EQUAL 0)
  message(FATAL_ERROR "cmake --install named no file it installed")
endif()
foreach(file ${ROOT}/etc/kelthar/kelthar.conf ${ROOT}/etc/logrotate.d/kelthar)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The command in bin leads to the program's folder, where the announcement lies beside the program.
if(NOT IS_SYMLINK ${PREFIX}/bin/kelthar)
  message(FATAL_ERROR "bin/kelthar is not a link to the program")
endif()
file(REAL_PATH ${PREFIX}/bin/kelthar program)
file(REAL_PATH ${PREFIX}/lib/kelthar/kelthar expected)
if(NOT program STREQUAL expected)
  message(FATAL_ERROR "bin/kelthar leads to ${program}, not to ${expected}")
endif()
get_filename_component(folder ${program} DIRECTORY)
foreach(file ${folder}/Mensagem.wav ${PREFIX}/share/applications/kelthar.desktop
             ${PREFIX}/share/icons/hicolor/256x256/apps/kelthar.png)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The menu entry starts the command in bin and shows the installed icon.
file(STRINGS ${PREFIX}/share/applications/kelthar.desktop entry)
foreach(line "Exec=kelthar" "Icon=kelthar")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "kelthar.desktop lacks ${line}")
  endif()
endforeach()
