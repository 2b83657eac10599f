# Installs the build into a scratch prefix and checks what a desktop and the program itself look for there.
# Run by ctest: cmake -DBUILD_DIR=... -DPREFIX=... -P InstallLayout.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE result
                OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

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
