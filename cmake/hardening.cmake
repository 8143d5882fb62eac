# How the shipped program is built beyond what it needs to work: on Linux
# the protections Debian builds its root-run programs with, and a program
# that starts under any limit; on Windows the protections the toolchain
# offers and an image that two builds of one commit make byte for byte.
# scripts/check-hardening.sh checks both.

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

# The whole program linked in, C library included, as a position-independent
# executable (its place still random): a dynamically linked one needs a free
# descriptor and a few MiB of address space for the loader to open and map
# its libraries, and under a descriptor limit of 3 with 0 to 2 open, or 4 MiB
# of address space, it ends with status 127 before it runs a line of its own.
# The sanitizers' runtimes cannot be linked so: their builds stay dynamic.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(VELMORA_STATIC_DEFAULT OFF)
else()
  set(VELMORA_STATIC_DEFAULT ON)
endif()
option(VELMORA_STATIC_PROGRAM "Link the Linux program statically (static PIE)" ${VELMORA_STATIC_DEFAULT})
if(VELMORA_STATIC_PROGRAM)
  target_link_options(velmora-maint PRIVATE -static-pie -Wl,--gc-sections)
  # GNU ld gives a static PIE no program header table entry of its own
  # (PT_PHDR), by which tools tell a PIE from a shared library; LLVM's
  # linker does.
  find_program(VELMORA_LLD ld.lld)
  if(VELMORA_LLD)
    target_link_options(velmora-maint PRIVATE -fuse-ld=lld)
  else()
    message(WARNING "ld.lld not found (Debian package lld): the static program is linked by GNU ld, "
      "without the PT_PHDR entry that tells it from a shared library")
  endif()
endif()
