# Installation and the Debian package (scripts/package runs cpack -G DEB).
# Included at the end of the top-level CMakeLists.txt, so every subsystem's targets are known.
#
# Installed layout:
#   /usr/lib/zuva/                    the programs and the libraries they load, side by side
#   /usr/lib/apache2/modules/         mod_lumex.so
#   /etc/apache2/mods-available/      lumex.load, lumex.conf           (conffiles)
#   /etc/apache2/conf-available/      zuva.conf: the services under /zuva/ as CGI programs,
#                                     zuva-fcgid.conf: the same under mod_fcgid (conffiles)
#   /etc/zuva/registry.reg            the registry file (conffile)
#   /usr/share/zuva/settings/         first settings files; postinst copies them to /var/lib/zuva
#   /usr/share/zuva/halmo/            the dealer's browser pages (browser_gateway/pages)

set(ZUVA_PROGRAM_TARGETS Vesk Brisko Dravo Halmo Nudra kolvit)
# Kolvit and the stand-ins for the outside libraries, found by the programs in their own folder.
set(ZUVA_LIBRARY_TARGETS Kolvit qx58Orders ZuvaPartsData ZuvaMsg Provide)
set(ZUVA_PROGRAM_DIR lib/zuva)
set(ZUVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS ${ZUVA_PROGRAM_TARGETS} RUNTIME DESTINATION ${ZUVA_PROGRAM_DIR})
# Loaded, never run: no execute bit (Debian's rule for shared objects).
install(TARGETS ${ZUVA_LIBRARY_TARGETS} LIBRARY DESTINATION ${ZUVA_PROGRAM_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS mod_lumex LIBRARY DESTINATION lib/apache2/modules
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${ZUVA_PACKAGING_DIR}/lumex.load ${ZUVA_PACKAGING_DIR}/lumex.conf
        DESTINATION /etc/apache2/mods-available)

# "cmake --build build --target zuva_deliverables" builds the programs and libraries, no tests.
add_custom_target(zuva_deliverables)
add_dependencies(zuva_deliverables ${ZUVA_PROGRAM_TARGETS} ${ZUVA_LIBRARY_TARGETS} mod_lumex)

install(FILES ${ZUVA_PACKAGING_DIR}/zuva.conf ${ZUVA_PACKAGING_DIR}/zuva-fcgid.conf
        DESTINATION /etc/apache2/conf-available)
install(FILES ${ZUVA_PACKAGING_DIR}/registry.reg DESTINATION /etc/zuva)
install(DIRECTORY ${ZUVA_PACKAGING_DIR}/settings/ DESTINATION share/zuva/settings)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/browser_gateway/pages/ DESTINATION share/zuva/halmo)

# The package's version is the one of its newest changelog entry.
file(STRINGS ${ZUVA_PACKAGING_DIR}/changelog zuva_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "\\(([^)]+)\\)" zuva_changelog_version "${zuva_changelog_head}")
set(ZUVA_PACKAGE_VERSION ${CMAKE_MATCH_1})
set(zuva_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
# -n: no name or time stamp in the archive, so equal input gives an equal package.
execute_process(COMMAND gzip -9nc ${ZUVA_PACKAGING_DIR}/changelog OUTPUT_FILE ${zuva_changelog_gz})
install(FILES ${ZUVA_PACKAGING_DIR}/copyright ${zuva_changelog_gz} DESTINATION share/doc/zuva)
install(FILES ${ZUVA_PACKAGING_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME zuva)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuva)
set(CPACK_PACKAGE_VERSION ${ZUVA_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Zuva maintainers <maintainers@zuva.example>")
# The first line is the synopsis; CPack indents the rest and turns the empty line into " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "integration services of the Zuva parts catalogue
CGI services for Apache httpd that exchange XML messages with a dealer's
management system through a message backbone: purchase orders (Vesk), order
information (Brisko), the parts catalogue (Dravo) and the browser gateway
(Halmo); the station notifier Nudra; the registration library Kolvit with the
kolvit tool; and the Apache httpd module mod_lumex, which traces XML request
and reply bodies.

Nothing is enabled on installation: see a2enconf zuva (or zuva-fcgid, the
same services as FastCGI programs under mod_fcgid) and a2enmod lumex.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Library dependencies come from the binaries; apache2 brings a2enmod and its folders, the
# module needs the server's module interface. libcurl is loaded at the first post (so the binaries
# do not name it): 7.85 brought CURLOPT_PROTOCOLS_STR.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${ZUVA_PROGRAM_DIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "apache2, apache2-api-20120211, libcurl4 (>= 7.85.0)")
# The FastCGI mode (zuva-fcgid.conf) loads libfcgi when a process manager starts a program;
# the CGI mode needs neither it nor mod_fcgid.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libfcgi0ldbl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libapache2-mod-fcgid")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZUVA_PACKAGING_DIR}/conffiles ${ZUVA_PACKAGING_DIR}/postinst ${ZUVA_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package's Apache httpd configurations in a test server, as any user.
if(NOT WIN32)
  add_test(NAME package_conf COMMAND ${Python3_EXECUTABLE} -m unittest -v package_conf_test.py
           WORKING_DIRECTORY ${ZUVA_PACKAGING_DIR})
  set_tests_properties(package_conf PROPERTIES TIMEOUT 300 ENVIRONMENT
    "ZUVA_BUILD_DIR=${CMAKE_BINARY_DIR};ZUVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/testsupport")
endif()

# The package test installs the package on this machine and purges it again: as root only,
# and alone. A sanitizer build packages nothing new (the package is built without them).
if(NOT ZUVA_SANITIZE)
  add_test(NAME package_install COMMAND ${Python3_EXECUTABLE} -m unittest -v package_test.py
           WORKING_DIRECTORY ${ZUVA_PACKAGING_DIR})
  set_tests_properties(package_install PROPERTIES RUN_SERIAL ON TIMEOUT 900
    ENVIRONMENT "ZUVA_BUILD_DIR=${CMAKE_BINARY_DIR};ZUVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
