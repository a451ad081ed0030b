# How the programs are linked: one place for the choices that make a CGI start cheap.
#
# A CGI program starts once per request, so loading and relocating the shared C++ runtime would be
# paid on every request. The programs therefore carry the C++ runtime (libstdc++, libgcc) inside;
# the libraries (Kolvit, mod_lumex, the stand-ins) stay ordinary shared objects with the shared
# runtime. A sanitizer build keeps the shared runtime, which the sanitizers expect.
# --as-needed drops a library that no symbol of the program uses.

function(zuva_add_program name)
  add_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE LINKER:--as-needed LINKER:-O1 LINKER:--hash-style=gnu LINKER:-z,pack-relative-relocs)
  if(NOT ZUVA_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
