# What the Windows build (mingw-w64, cmake/toolchains/) does differently: GoogleTest from
# Debian's source package built with the cross compiler, DLL names without "lib", and every
# test program run under wine64 by ctest.

# "X.dll", as the programs load them; the import libraries (.dll.a) stay in archive/.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# GoogleTest from source (Debian's googletest package), as the targets find_package would give.
set(ZUVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS ${ZUVA_GOOGLETEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's source is missing: install the googletest package (scripts/bootstrap)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZUVA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# wine64 is not on PATH in Debian's package: its own folder is searched too.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZUVA_WINE64 wine64 HINTS /usr/lib/wine)
  find_program(ZUVA_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine)
  if(ZUVA_WINE64 AND ZUVA_WINESERVER)
    # One wine prefix inside the build tree, created by the first test that runs.
    set(ZUVA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    # One wine session for the whole test run: every test requires the fixture.
    add_test(NAME wine_session_start COMMAND ${CMAKE_BINARY_DIR}/wine-run --start-session)
    add_test(NAME wine_session_end COMMAND ${CMAKE_BINARY_DIR}/wine-run --end-session)
    set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 120)
    set_tests_properties(wine_session_end PROPERTIES FIXTURES_CLEANUP wine_session)
    set(ZUVA_TEST_FIXTURES wine_session)
  else()
    message(WARNING "wine64 not found: the Windows tests cannot run here")
  endif()
endif()

# The Windows programs see the build and source trees through wine's drive Z:, which is "/".
if(CMAKE_CROSSCOMPILING)
  set(ZUVA_TEST_BUILD_DIR "Z:${CMAKE_BINARY_DIR}")
  set(ZUVA_TEST_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")
endif()

# The stand-in backbones (tools/backbone/) are Linux programs, which a Windows test under wine
# cannot start: the fixture starts them before the tests that post and ends them after. Those
# tests find them in backbone-sites/sites.txt of the build tree.
if(CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(ZUVA_BACKBONE_SITES ${CMAKE_BINARY_DIR}/backbone-sites)
  add_test(NAME backbone_sites_start
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/backbone/backbone_fixture.py start ${ZUVA_BACKBONE_SITES})
  add_test(NAME backbone_sites_stop
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/backbone/backbone_fixture.py stop ${ZUVA_BACKBONE_SITES})
  set_tests_properties(backbone_sites_start PROPERTIES FIXTURES_SETUP backbone_sites TIMEOUT 60)
  set_tests_properties(backbone_sites_stop PROPERTIES FIXTURES_CLEANUP backbone_sites)
  set(ZUVA_BACKBONE_FIXTURE backbone_sites)
endif()
