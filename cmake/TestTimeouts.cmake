include(GoogleTest)

# Test timeouts are hang guards, never a bound on speed: a test stopped by one has hung. Each is
# at least ten times the test's time on two quiet cores in the tree it runs in, so a run on two
# busy cores stays well inside them.
#
# Timeouts are written in seconds of the plain build. An instrumented build runs the same code
# several times slower and scales them by its factor, TV_TIMEOUT_FACTOR, which a slower machine
# may raise. Measured on two cores: ASan + UBSan took up to 5.4 times the plain time (the
# GStreamer seek tests); the thread tests took up to 2.3 times under TSan, which costs 5-15
# times on heavier code.
# Scripts that only run the ffmpeg tool (the clip generators) keep a TIMEOUT of their own: no
# build slows them.
if(TV_SANITIZE STREQUAL "address")
  set(tv_default_timeout_factor 6)
elseif(TV_SANITIZE STREQUAL "thread")
  set(tv_default_timeout_factor 10)
else()
  set(tv_default_timeout_factor 1)
endif()
set(TV_TIMEOUT_FACTOR ${tv_default_timeout_factor} CACHE STRING
    "Factor on every test timeout (default by TV_SANITIZE: 1 plain, 6 address, 10 thread)")

# The timeout of a discovered GoogleTest test, in seconds of the plain build.
set(TV_GTEST_TIMEOUT 120)
# How long a test program may take to list its tests when CTest starts (the module's default of
# 5 s ran out for a sanitizer build on a loaded machine, and every test of the program was lost).
set(TV_GTEST_DISCOVERY_TIMEOUT 60)

# tv_timeout(<out-var> <seconds>): <seconds> of the plain build, scaled for this tree.
function(tv_timeout out seconds)
  math(EXPR scaled "${seconds} * ${TV_TIMEOUT_FACTOR}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# tv_discover_tests(<target> <gtest_discover_tests options>...): the program's tests, listed
# with a hang guard scaled for this tree.
function(tv_discover_tests target)
  tv_timeout(listing ${TV_GTEST_DISCOVERY_TIMEOUT})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${listing} ${ARGN})
endfunction()

# tv_set_timeout(<test>... SECONDS <seconds>): the TIMEOUT of tests added here, in seconds of
# the plain build.
function(tv_set_timeout)
  cmake_parse_arguments(ARG "" "SECONDS" "" ${ARGN})
  tv_timeout(scaled ${ARG_SECONDS})
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES TIMEOUT ${scaled})
endfunction()
