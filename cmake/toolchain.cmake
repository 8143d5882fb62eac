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

# Runs the command in the toolchain's folder; a failure stops the configure
# with what the command said.
function(run_in_toolchain_dir what)
  execute_process(COMMAND ${ARGN}
    WORKING_DIRECTORY ${VELMORA_TOOLCHAIN_DIR}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed: ${error}")
  endif()
endfunction()

# The inputs of the first rule of a dependency file: after the output and
# its colon, up to the end of the rule, whose lines are joined by
# backslashes (phony rules for each input may follow on lines of their own).
function(read_rule_inputs file inputs)
  file(READ ${VELMORA_TOOLCHAIN_DIR}/${file} rule)
  string(REPLACE "\\\n" " " rule "${rule}")
  string(FIND "${rule}" "\n" end)
  string(SUBSTRING "${rule}" 0 ${end} rule)
  string(FIND "${rule}" ": " colon)
  math(EXPR colon "${colon} + 2")
  string(SUBSTRING "${rule}" ${colon} -1 rule)
  separate_arguments(rule UNIX_COMMAND "${rule}")
  set(${inputs} ${rule} PARENT_SCOPE)
endfunction()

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
run_in_toolchain_dir("The trial compile that lists the toolchain's files"
  ${CMAKE_CXX_COMPILER} ${trial_flags} -c trial.cpp -o trial.o)
run_in_toolchain_dir("The trial link that lists the toolchain's files"
  ${CMAKE_CXX_COMPILER} ${trial_flags} ${trial_link_flags} trial.o ${trial_options} -o trial.out
  -Wl,--dependency-file=trial.d)
read_rule_inputs(trial.d trial_deps)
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
run_in_toolchain_dir("The list of the system headers"
  ${CMAKE_CXX_COMPILER} ${trial_flags} ${header_defines} -M -MG -MF headers.d headers.cpp)
read_rule_inputs(headers.d header_deps)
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
