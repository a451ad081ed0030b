# Included by the top-level CMakeLists.txt before the subsystems when ZUVA_FUZZ
# is on: every library the fuzz targets link is built with libFuzzer's
# coverage instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZUVA_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
if(ZUVA_SANITIZE)
  message(FATAL_ERROR "ZUVA_FUZZ brings its own sanitizers: leave ZUVA_SANITIZE off")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
