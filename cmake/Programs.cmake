# How the programs are linked: one place for the choices that make a CGI start cheap.
#
#   zuva_add_program(NAME [SHARED_CXX_RUNTIME] SOURCES...)
#
# A CGI program starts once per request, so loading and relocating the shared C++ runtime would be
# paid on every request. The programs therefore carry the C++ runtime (libstdc++, libgcc) inside,
# unless a library they link loads the shared runtime anyway (SHARED_CXX_RUNTIME): one process
# must not hold two copies of it. The libraries (Kolvit, mod_lumex, the stand-ins) stay ordinary
# shared objects with the shared runtime, and so does a sanitizer build, which the sanitizers expect.
# --as-needed drops a library that no symbol of the program uses; --gc-sections drops the parts of
# the C++ runtime that nothing calls (a quarter of the code is left, fewer pages to map and
# relocate); RELR packs the relative relocations of a position-independent program, so the loader
# has fewer to apply. The runtime's handler for an unhandled exception is replaced by a plain one
# (platform/posix/terminate_handler.cpp), which leaves out the runtime's name demangler. Lazy
# binding (the default, not -z now) binds only the functions a run calls.

#
# On Windows (mingw-w64) every program and library carries the runtime inside (the toolchain
# file links statically); the PE linker knows neither GNU hash tables nor RELR.

function(zuva_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 program "SHARED_CXX_RUNTIME" "" "")
  add_executable(${name} ${program_UNPARSED_ARGUMENTS})
  if(WIN32)
    target_link_options(${name} PRIVATE LINKER:--gc-sections)
    return()
  endif()
  target_link_options(${name} PRIVATE LINKER:--as-needed LINKER:--gc-sections LINKER:-O1
                      LINKER:--hash-style=gnu LINKER:-z,pack-relative-relocs)
  if(NOT ZUVA_SANITIZE AND NOT program_SHARED_CXX_RUNTIME)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/posix/terminate_handler.cpp)
  endif()
endfunction()
