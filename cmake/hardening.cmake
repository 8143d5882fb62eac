# How the shipped program is built beyond what it needs to work: on Linux
# the protections Debian builds its root-run programs with; on Windows the
# protections the toolchain offers and an image that two builds of one
# commit make byte for byte.
# scripts/check-shipped-files.sh checks both.

if(WIN32)
  # The linker writes 0 as the image's time stamp, so the checksum over it
  # does not change either. ASLR (high entropy on 64 bits) and DEP are the
  # linker's defaults; named here so that another toolchain keeps them.
  target_link_options(velmora-maint PRIVATE -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(velmora-maint PRIVATE -Wl,--high-entropy-va)
  endif()
  return()
endif()

# Debian's build flags for such programs (dpkg-buildflags with the hardening
# features on): stack canaries, probes over every page of a large frame,
# landing pads and a shadow stack where the processor enforces them, and the
# checked string and memory calls where the code is optimised (the checks
# need the compiler's object sizes). Fortification level 3 also checks sizes
# only known at run time.
foreach(target velmora_core velmora-maint)
  target_compile_options(${target} PRIVATE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  target_compile_definitions(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=3>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endforeach()
target_link_options(velmora-maint PRIVATE -Wl,-z,relro,-z,now)

# The C library linked dynamically, so that its security updates reach the
# program and Debian's tools can judge it; the C++ and support runtimes
# linked in, so that the program needs no libstdc++ of a matching version.
# The loader then needs one free descriptor and a few MiB of address space:
# under a descriptor limit of 3 (0 to 2 open) it ends with status 127 before
# a line of the program runs; from 4 up the program does all its work.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  target_link_options(velmora-maint PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
endif()
