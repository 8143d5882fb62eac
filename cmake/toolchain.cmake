# The program's build tracks its toolchain. Ninja relinks a program when one
# of its own objects changes, and recompiles an object when a header does,
# but an upgrade of the compiler, the C library's start files and static
# parts, the C++ runtime or the linker leaves the build tree's program as the
# old toolchain made it. A second build in a fresh tree then differs, and
# the tree's packages hold code the machine no longer has. Dpkg gives the
# files it installs the package's own time, older than the build tree's, so
# "newer than the output" would not see an upgrade either: each build
# compares each file's size and time with what the last build recorded.
#
# The files: the compiler's programs, every file a trial link with the
# program's own link options reads (the linker's dependency file), and every
# system header our sources include, with what those include in turn, and
# the folders that hold them (dpkg puts each new file in place by a rename,
# which gives its folder a new time whatever time the file has).

set(VELMORA_TOOLCHAIN_DIR ${CMAKE_BINARY_DIR}/toolchain)
file(MAKE_DIRECTORY ${VELMORA_TOOLCHAIN_DIR})
file(WRITE ${VELMORA_TOOLCHAIN_DIR}/trial.cpp
  "#include <string>\nint main(int c, char**) { return std::string(c, 'x').size() > 3; }\n")
if(WIN32)
  set(trial_options -static -lntdll)
else()
  set(trial_options -pie -static-libstdc++ -static-libgcc)
endif()
separate_arguments(trial_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
separate_arguments(trial_link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${trial_flags} -c trial.cpp -o trial.o
  COMMAND_ERROR_IS_FATAL ANY
  WORKING_DIRECTORY ${VELMORA_TOOLCHAIN_DIR}
  RESULT_VARIABLE trial_status OUTPUT_QUIET ERROR_VARIABLE trial_error)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${trial_flags} ${trial_link_flags} trial.o ${trial_options} -o trial.out
    -Wl,--dependency-file=trial.d
  WORKING_DIRECTORY ${VELMORA_TOOLCHAIN_DIR}
  RESULT_VARIABLE trial_status OUTPUT_QUIET ERROR_VARIABLE trial_error)
if(NOT trial_status EQUAL 0)
  message(FATAL_ERROR "The trial link that lists the toolchain's files failed: ${trial_error}")
endif()
# The first rule of the dependency file: the output, a colon, then the
# inputs, its lines joined by backslashes; phony rules for each input follow
# after a blank line.
file(READ ${VELMORA_TOOLCHAIN_DIR}/trial.d trial_deps)
string(REPLACE "\\\n" " " trial_deps "${trial_deps}")
string(FIND "${trial_deps}" "\n" end)
string(SUBSTRING "${trial_deps}" 0 ${end} trial_deps)
string(FIND "${trial_deps}" ": " colon)
math(EXPR colon "${colon} + 2")
string(SUBSTRING "${trial_deps}" ${colon} -1 trial_deps)
separate_arguments(trial_deps UNIX_COMMAND "${trial_deps}")
set(toolchain_files ${CMAKE_CXX_COMPILER})
foreach(program cc1plus as ld collect2 lto-wrapper)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${program}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND toolchain_files ${path})
endforeach()
if(CMAKE_RC_COMPILER)
  list(APPEND toolchain_files ${CMAKE_RC_COMPILER})
endif()
foreach(file ${trial_deps})
  # The trial's own object is no part of the toolchain.
  if(NOT file STREQUAL "trial.o")
    list(APPEND toolchain_files ${file})
  endif()
endforeach()
# The system headers: our sources' includes in one file, preprocessed only
# (-M), the other system's files left out; a header this system lacks is
# taken as one to be made (-MG) and left out of the list, as it is relative.
if(WIN32)
  set(other_system posix)
  set(header_defines -D_WIN32_WINNT=0x0601 -DWIN32_LEAN_AND_MEAN -DNOMINMAX)
else()
  set(other_system windows)
  set(header_defines -D_GNU_SOURCE)
endif()
file(GLOB_RECURSE our_sources ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
set(header_includes "")
foreach(source ${our_sources})
  if(NOT source MATCHES "/platform/${other_system}/|entry_${other_system}")
    file(STRINGS ${source} includes REGEX "^#include <")
    list(APPEND header_includes ${includes})
  endif()
endforeach()
list(REMOVE_DUPLICATES header_includes)
string(REPLACE ";" "\n" header_includes "${header_includes}")
file(WRITE ${VELMORA_TOOLCHAIN_DIR}/headers.cpp "${header_includes}\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${trial_flags} ${header_defines} -M -MG -MF headers.d headers.cpp
  WORKING_DIRECTORY ${VELMORA_TOOLCHAIN_DIR}
  RESULT_VARIABLE header_status OUTPUT_QUIET ERROR_VARIABLE header_error)
if(NOT header_status EQUAL 0)
  message(FATAL_ERROR "The list of the system headers failed: ${header_error}")
endif()
file(READ ${VELMORA_TOOLCHAIN_DIR}/headers.d header_deps)
string(REPLACE "\\\n" " " header_deps "${header_deps}")
string(FIND "${header_deps}" ": " colon)
math(EXPR colon "${colon} + 2")
string(SUBSTRING "${header_deps}" ${colon} -1 header_deps)
separate_arguments(header_deps UNIX_COMMAND "${header_deps}")
foreach(header ${header_deps})
  if(IS_ABSOLUTE "${header}")
    get_filename_component(folder ${header} DIRECTORY)
    list(APPEND toolchain_files ${header} ${folder})
  endif()
endforeach()

set(resolved "")
foreach(file ${toolchain_files})
  if(NOT IS_ABSOLUTE "${file}")
    unset(file_found)
    find_program(file_found ${file} NO_CACHE)
    set(file ${file_found})
  endif()
  if(file)
    file(REAL_PATH ${file} file)
    list(APPEND resolved ${file})
  endif()
endforeach()
list(REMOVE_DUPLICATES resolved)
list(SORT resolved)
string(REPLACE ";" "\n" resolved "${resolved}")
file(WRITE ${VELMORA_TOOLCHAIN_DIR}/files.txt "${resolved}\n")

set(VELMORA_TOOLCHAIN_STAMP ${VELMORA_TOOLCHAIN_DIR}/stamp.txt)
add_custom_target(velmora_toolchain
  COMMAND ${CMAKE_COMMAND} -DFILES=${VELMORA_TOOLCHAIN_DIR}/files.txt -DSTAMP=${VELMORA_TOOLCHAIN_STAMP}
    -P ${PROJECT_SOURCE_DIR}/cmake/toolchain-stamp.cmake
  BYPRODUCTS ${VELMORA_TOOLCHAIN_STAMP}
  COMMENT "Comparing the toolchain with the last build's"
  VERBATIM)
add_dependencies(velmora_core velmora_toolchain)
foreach(target velmora_core velmora-maint)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "\\.(cpp|rc)$")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
        ${VELMORA_TOOLCHAIN_STAMP})
    endif()
  endforeach()
endforeach()
set_property(TARGET velmora-maint APPEND PROPERTY LINK_DEPENDS ${VELMORA_TOOLCHAIN_STAMP})
