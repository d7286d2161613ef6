# halyon_add_test(NAME SOURCES ... [LIBS ...] [TIMEOUT seconds] [THREADED])
#
# One GoogleTest executable run as one CTest test with its own time bound.
# THREADED tests carry the label "threaded": they run again under ThreadSanitizer,
# and they are the only tests built in a ThreadSanitizer build.
# The threaded suites, so that a ThreadSanitizer build can build just them.
if(NOT TARGET threaded_tests)
  add_custom_target(threaded_tests)
endif()

function(halyon_add_test name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(HALYON_SANITIZE STREQUAL "thread" AND NOT ARG_THREADED)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set(labels unit)
  if(ARG_THREADED)
    set(labels threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
endfunction()
