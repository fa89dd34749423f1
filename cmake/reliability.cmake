# Reliability tooling.
#
# Fuzz targets: every fuzz/<name>_fuzz.cpp. With -DKORVAT_FUZZ=ON (clang
# only: CXX=clang++-14) each becomes the libFuzzer program
# <build>/fuzz/<name>_fuzz, run on the seed corpus fuzz/corpus/<name>; the
# libraries (korvat_core, libzux) are then built with coverage, AddressSanitizer
# and UndefinedBehaviorSanitizer. In every other build with tests, each target is
# linked with fuzz/replay_main.cpp into <name>_replay instead, and the CTest
# test fuzz_replay_<name> runs it over its corpus (the seeds and the inputs
# of past findings), so that a fixed crash stays fixed.
#
# Allocation faults: every build with tests has the test program
# korvat_faults, the interpreter with tests/reliability/alloc_faults.cpp
# (see there), which tests/e2e/test_faults.py sweeps; under the sanitizers
# (make asan) it is built with them. korvat itself is never built with it,
# and korvat_faults is never installed.

option(KORVAT_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)

file(GLOB KORVAT_FUZZ_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp")

if(KORVAT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KORVAT_FUZZ needs clang: configure with CXX=clang++-14 "
                        "(Debian packages clang-14 and libclang-rt-14-dev)")
  endif()
  set(KORVAT_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all
                             -fno-omit-frame-pointer)
  foreach(library korvat_core libzux)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    if(NOT KORVAT_SANITIZE)
      target_compile_options(${library} PRIVATE ${KORVAT_FUZZ_SANITIZERS})
    endif()
  endforeach()
  if(NOT KORVAT_SANITIZE)
    target_link_options(korvat_core INTERFACE -fsanitize=address,undefined)
  endif()
  add_custom_target(korvat_fuzzers)
  foreach(fuzz_source ${KORVAT_FUZZ_SOURCES})
    get_filename_component(fuzz_name "${fuzz_source}" NAME_WE)
    add_executable(${fuzz_name} "${fuzz_source}")
    target_include_directories(${fuzz_name} PRIVATE "${CMAKE_SOURCE_DIR}/fuzz"
                                                    "${CMAKE_SOURCE_DIR}/tests/unit")
    target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer ${KORVAT_FUZZ_SANITIZERS})
    target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${fuzz_name} PRIVATE korvat_core)
    set_target_properties(${fuzz_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    add_dependencies(korvat_fuzzers ${fuzz_name})
  endforeach()
elseif(BUILD_TESTING)
  foreach(fuzz_source ${KORVAT_FUZZ_SOURCES})
    get_filename_component(fuzz_name "${fuzz_source}" NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" corpus_name ${fuzz_name})
    add_executable(${corpus_name}_replay "${fuzz_source}" "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
    target_include_directories(${corpus_name}_replay PRIVATE "${CMAKE_SOURCE_DIR}/fuzz"
                                                             "${CMAKE_SOURCE_DIR}/tests/unit")
    target_link_libraries(${corpus_name}_replay PRIVATE korvat_core)
    set_target_properties(${corpus_name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    add_test(NAME fuzz_replay_${corpus_name}
             COMMAND ${corpus_name}_replay "${CMAKE_SOURCE_DIR}/fuzz/corpus/${corpus_name}")
    set_tests_properties(fuzz_replay_${corpus_name} PROPERTIES LABELS fuzz)
  endforeach()
endif()

if(BUILD_TESTING AND NOT KORVAT_FUZZ)
  add_executable(korvat_faults "${CMAKE_SOURCE_DIR}/src/main.cpp"
                               "${CMAKE_SOURCE_DIR}/tests/reliability/alloc_faults.cpp")
  target_link_libraries(korvat_faults PRIVATE korvat_core)
  target_link_options(korvat_faults PRIVATE -Wl,--wrap=malloc)
endif()
