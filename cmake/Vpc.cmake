# The fuzz build instruments every library for coverage, not only the fuzz
# targets' own harness: libFuzzer can only steer by the code it sees, and
# nearly all the code under test lives in the libraries (the emulator's
# target saw 161 counters without this, 17,591 with it).
if(VPC_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# vpc_library(name SOURCES ... LIBS ...): one static library per module.
function(vpc_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# vpc_unit_test(name SOURCES ... LIBS ...): a GoogleTest program whose tests
# carry the label "unit", so the sanitizer pass can run just those.
function(vpc_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endfunction()

# vpc_fuzz_target(name SOURCES ... LIBS ...): a libFuzzer target, built only
# with clang; the suite runs it for a few seconds as a smoke test.
function(vpc_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VPC_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}_smoke COMMAND ${name} -max_total_time=10 -rss_limit_mb=1024)
  set_tests_properties(${name}_smoke PROPERTIES LABELS "unit;fuzz")
endfunction()
include(GoogleTest)

# vpc_per_call_program(target): a program that the system starts for every
# call (socket activation starts logondoor-run, which starts logondoor).
# The C++ run time is linked in rather than loaded and relocated at each
# start: that is a third of a trivial C++ program's start (0.93 ms with
# libstdc++ loaded, 0.59 ms with it linked in, here), and a call waits for
# two such starts before its first byte.
option(VPC_STATIC_CXX_RUNTIME "Link the C++ run time into the programs that each call starts" ON)
function(vpc_per_call_program target)
  if(VPC_STATIC_CXX_RUNTIME AND NOT VPC_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
