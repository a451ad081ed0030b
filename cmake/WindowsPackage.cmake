# The Windows package (scripts/windows --package runs cpack -G ZIP) and the check of the Windows
# binaries. Included at the end of the top-level CMakeLists.txt on Windows, so every subsystem's
# targets are known.
#
# Layout of the zip (unpacked into C:\Zuva, the folder zuva.reg and httpd-zuva.conf name):
#   bin\                programs and DLLs side by side (each finds its DLLs in its own folder)
#   pages\              the dealer's browser pages (browser_gateway/pages), when Halmo is built
#   settings\           first settings of Vesk and Dravo: the folder zuva.reg names as IniPath
#   ProgramData\Brenlo\ZUVA TROSK Services\CONFIG\
#                       first settings of Brisko and Halmo, for %ProgramData%
#   catalogue_orders\   where Dravo keeps the orders handed to the catalogue (DravoInfo.ini)
#   zuva.reg            the registry keys, for "reg import zuva.reg /reg:32"
#   httpd-zuva.conf     Apache httpd for Windows: ScriptAlias of the services, the pages
#   modules\, logs\     the trace module mod_lumex.so and its log folder;
#   httpd-lumex.conf    its configuration

set(zuva_windows_programs Vesk Brisko Dravo Halmo Nudra kolvit)
set(zuva_windows_libraries Kolvit qx58Orders ZuvaPartsData ZuvaMsg Provide)
# Halmo joins once it builds for Windows.
set(zuva_windows_deliverables)
foreach(target ${zuva_windows_programs} ${zuva_windows_libraries})
  if(TARGET ${target})
    list(APPEND zuva_windows_deliverables ${target})
  endif()
endforeach()

# "cmake --build build-win --target zuva_deliverables": the programs and DLLs, no tests (the
# i686 build builds only this).
add_custom_target(zuva_deliverables)
add_dependencies(zuva_deliverables ${zuva_windows_deliverables})

# Every program and DLL imports only system DLLs; Kolvit.dll exports its three names.
find_program(ZUVA_OBJDUMP NAMES ${ZUVA_MINGW_TRIPLE}-objdump objdump)
set(zuva_deliverable_files)
foreach(target ${zuva_windows_deliverables})
  list(APPEND zuva_deliverable_files $<TARGET_FILE:${target}>)
endforeach()
add_test(NAME windows_binaries
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows/check_binaries.py
                 ${ZUVA_OBJDUMP} ${zuva_deliverable_files})

install(TARGETS ${zuva_windows_deliverables} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
if(TARGET Halmo)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/browser_gateway/pages/ DESTINATION pages)
endif()

# First settings: the Linux package's files with Windows paths and CR LF line ends, as the
# services write them.
set(zuva_windows_root "C:\\Zuva")
set(zuva_windows_settings ${CMAKE_BINARY_DIR}/packaging/windows-settings)
foreach(name Vesk.ini DravoInfo.ini Brisko.ini Halmo.ini UpdateOrderPath.ini)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/settings/${name} text)
  string(REPLACE "/var/lib/zuva/catalogue_orders" "${zuva_windows_root}\\catalogue_orders" text "${text}")
  string(REPLACE "/srv/zuva/catalogue/PROGRAM/ZUVA64/PROG1/" "${zuva_windows_root}\\catalogue\\PROGRAM\\ZUVA64\\PROG1\\"
         text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${zuva_windows_settings}/${name} "${text}")
endforeach()
install(FILES ${zuva_windows_settings}/Vesk.ini ${zuva_windows_settings}/DravoInfo.ini DESTINATION settings)
set(zuva_trosk_settings "ProgramData/Brenlo/ZUVA TROSK Services/CONFIG")
install(FILES ${zuva_windows_settings}/Brisko.ini ${zuva_windows_settings}/UpdateOrderPath.ini
        DESTINATION ${zuva_trosk_settings})
if(TARGET Halmo)
  # Halmo's style sheet is a setting too (Halmo.ini Style): the operator may adapt it.
  install(FILES ${zuva_windows_settings}/Halmo.ini ${PROJECT_SOURCE_DIR}/browser_gateway/pages/halmo.xsl
          DESTINATION ${zuva_trosk_settings})
endif()
install(DIRECTORY DESTINATION catalogue_orders)
# The trace module, when built against the server scripts/windows-httpd builds.
if(TARGET mod_lumex)
  add_dependencies(zuva_deliverables mod_lumex)
  install(TARGETS mod_lumex LIBRARY DESTINATION modules)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/httpd-lumex.conf DESTINATION .)
  install(DIRECTORY DESTINATION logs)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/zuva.reg ${PROJECT_SOURCE_DIR}/packaging/windows/httpd-zuva.conf
        DESTINATION .)

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog zuva_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" zuva_changelog_version "${zuva_changelog_head}")
# The package needs the deliverables only: installing must not build the tests first (cpack
# would build, and discover under wine, every test program).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR ZIP)
# Without the debug information of the RelWithDebInfo build: a tenth of the size.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME Zuva)
set(CPACK_PACKAGE_VERSION ${CMAKE_MATCH_1})
if(ZUVA_MINGW_TRIPLE MATCHES "^i686")
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
# The layout above at the top of the zip, to be unpacked into C:\Zuva.
set(CPACK_PACKAGE_FILE_NAME Zuva-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
