# Installation and the Debian package (scripts/package runs cpack -G DEB).
# Included at the end of the top-level CMakeLists.txt, so every subsystem's targets are known;
# whatever is not built (a subset in ZUVA_SUBDIRS) is simply left out.

# The deliverables: what the demo serves and the package installs.
set(ZUVA_PROGRAM_TARGETS Vesk Brisko Dravo Halmo Nudra)
set(ZUVA_LIBRARY_TARGETS Kolvit qx58Orders ZuvaPartsData ZuvaMsg Provide)

set(zuva_deliverables)
foreach(target ${ZUVA_PROGRAM_TARGETS} ${ZUVA_LIBRARY_TARGETS} mod_lumex)
  if(TARGET ${target})
    list(APPEND zuva_deliverables ${target})
  endif()
endforeach()
# "cmake --build build --target zuva_deliverables" builds the programs and libraries, no tests.
add_custom_target(zuva_deliverables)
if(zuva_deliverables)
  add_dependencies(zuva_deliverables ${zuva_deliverables})
endif()
