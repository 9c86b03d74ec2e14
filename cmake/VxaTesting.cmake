# Helpers shared by every test folder.

include(GoogleTest)
find_package(GTest REQUIRED)

set(VXA_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/sandbox)

# vxa_unit_test(NAME src... LIBS lib...): a GoogleTest program run directly by ctest. Unit and
# system tests link the shared test support (tests/support) and the harness.
function(vxa_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vxatestsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vxa_sandbox_test(NAME src... LIBS lib... [TIMEOUT s] [SHARDS filter...]): a GoogleTest program
# that starts real processes; ctest runs the whole program inside its own sandbox
# (scripts/sandbox), so the queue, registry, mail and ports it touches are private to it.
# With SHARDS the program is run once per GoogleTest filter, as NAME_1, NAME_2, ..., each in a
# sandbox of its own, so independent groups of slow cases run side by side. Give the last shard
# a negative filter (all the others' cases excluded), so a case added later still runs.
function(vxa_sandbox_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;SHARDS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vxatestsupport GTest::gtest GTest::gtest_main)
  set(tests)
  if(T_SHARDS)
    set(n 0)
    foreach(filter IN LISTS T_SHARDS)
      math(EXPR n "${n} + 1")
      add_test(NAME ${name}_${n} COMMAND ${VXA_SANDBOX} $<TARGET_FILE:${name}> --gtest_filter=${filter})
      list(APPEND tests ${name}_${n})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${VXA_SANDBOX} $<TARGET_FILE:${name}>)
    set(tests ${name})
  endif()
  set(env "VXA_BUILD_DIR=${PROJECT_BINARY_DIR};VXA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(VXA_TSAN)
    # A race report ends the program that has it, with a status no test takes for success.
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# vxa_fuzz_target(NAME src... LIBS lib... CORPUS dir [RUNS n]): a libFuzzer target, built only
# with VXA_FUZZ (clang), run briefly by ctest over its seed corpus (n inputs, 20000 unless
# given). Like a sandbox test it runs inside scripts/sandbox, so a target that fills the
# registry, /tmp or the host name does so in private and gives the same result on every machine.
function(vxa_fuzz_target name)
  cmake_parse_arguments(T "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VXA_FUZZ)
    return()
  endif()
  if(NOT T_RUNS)
    set(T_RUNS 20000)
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${T_LIBS} vxatestsupport)
  add_test(NAME ${name} COMMAND ${VXA_SANDBOX} $<TARGET_FILE:${name}> -runs=${T_RUNS} -max_len=8192 ${T_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
