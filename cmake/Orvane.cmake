# Helpers shared by the deliverables' CMake files.

# orvane_glob_sources(<out-var> <dir>...): the .cpp files directly inside each folder.
function(orvane_glob_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# ORVANE_UNITY=ON compiles each target's sources in batches, several .cpp files per compiler
# run (CMake's unity build), so that the headers they share are parsed once per batch rather
# than once per file: scripts/test's sanitizer builds take about half the compile time. Our
# everyday builds keep one object per source (a one-file change recompiles one file). Names in
# a file's anonymous namespace are then shared with the other files of its batch, so two files
# of one target never give the same name to different things there.
# Batches of 16 files parse the shared headers half as often as batches of 8; measured on a
# loaded machine (compile CPU of a few sanitizer-build targets, two rounds), they took 12 to
# 16 % off the libraries and 10 to 18 % off the test binaries, whose headers the precompiled
# ones already share. The size matters only with ORVANE_UNITY, which our everyday builds leave
# off; scripts/test names it too, since a tree configured before keeps its cached size.
option(ORVANE_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(ORVANE_UNITY_BATCH 16 CACHE STRING "Source files per batch of ORVANE_UNITY")
# A test program's sources make one batch whatever their number (0: no limit). Its batches
# would each emit their own copy of every inline function and template they use (GoogleTest's
# and GoogleMock's above all), and writing those out was most of a test batch's compile time:
# one batch for the 40 files of a suite took about a quarter less CPU than three.
set(ORVANE_TEST_UNITY_BATCH 0 CACHE STRING "Source files per batch of a test program")

# orvane_targets_below(<var> <dir>): the targets defined in <dir> and the folders below it.
function(orvane_targets_below var dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orvane_targets_below(below ${subdir})
    list(APPEND targets ${below})
  endforeach()
  set(${var} ${targets} PARENT_SCOPE)
endfunction()

# orvane_unity_build(<dir>): with ORVANE_UNITY, every library and program defined in <dir> and
# the folders below it is built in batches. The top CMakeLists.txt calls it last, so every
# target joins without a line of its own. A target that sets UNITY_BUILD itself keeps its
# choice: a static library whose programs take only some of its objects (the tests' support)
# stays one object per source, since a batch's object would bring in what the others need.
function(orvane_unity_build dir)
  if(NOT ORVANE_UNITY)
    return()
  endif()
  orvane_targets_below(targets ${dir})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_property(chosen TARGET ${target} PROPERTY UNITY_BUILD SET)
    if(NOT chosen AND
        type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      # A target may name a batch size of its own (the test programs, ORVANE_TEST_UNITY_BATCH).
      get_target_property(batch ${target} ORVANE_UNITY_BATCH)
      if(batch STREQUAL "batch-NOTFOUND")
        set(batch ${ORVANE_UNITY_BATCH})
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      # GCC takes a .cpp file included into a batch for a header, and warns of each test
      # fixture of an anonymous namespace that a test class derives from; the batch is still
      # one translation unit, so the warning has no ground there.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()

# Compile options added to the tests' own sources, after the build's: scripts/test builds them
# with -O0, which takes a third off their compile time, while the code under test keeps the
# build's optimisation.
set(ORVANE_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test binaries' sources")

# Paths of the build that a test program needs (the source folder, its test data folder, the
# programs and plug-ins it starts) are not compiled into it: an absolute path of the checkout in
# an object file keeps ccache from reusing that object in a clone at another path. The build
# writes them beside the program instead, into "<program>.paths" ("NAME=value" lines), which
# buildPath() of support/TestSupport.h reads at run time: the target's own (property
# ORVANE_BUILD_PATHS) after those of orvane_testsupport, which every test program shares.

# orvane_build_path(<target> <name> <value>): a path of the target's paths file (generator
# expressions allowed, e.g. $<TARGET_FILE:program>).
function(orvane_build_path target name value)
  set_property(TARGET ${target} APPEND PROPERTY ORVANE_BUILD_PATHS "${name}=${value}")
endfunction()

# orvane_write_build_paths(<target>): writes the target's paths file beside it when the build
# system is generated (so paths added after this call are in it too).
function(orvane_write_build_paths target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    return()  # compiled only, nothing runs (ORVANE_BENCH_CHECK_ONLY)
  endif()
  set(paths "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},ORVANE_BUILD_PATHS>>")
  if(TARGET orvane_testsupport AND NOT target STREQUAL orvane_testsupport)
    set(paths "$<TARGET_GENEX_EVAL:orvane_testsupport,$<TARGET_PROPERTY:orvane_testsupport,ORVANE_BUILD_PATHS>>;${paths}")
  endif()
  file(GENERATE OUTPUT "$<TARGET_FILE:${target}>.paths" CONTENT "$<JOIN:${paths},\n>\n")
endfunction()

# ORVANE_PCH=ON: the test binaries share one precompiled header of GoogleTest, GoogleMock and
# the library headers they include most (orvane_test_pch below), built once per tree, and the
# benchmarks one of their own (bench/CMakeLists.txt). Of a test batch compiled at -O0, parsing
# those headers was about a quarter of the time. scripts/test's sanitizer builds use it. Our
# own headers in them (ORVANE_PCH_TEST_HEADERS) took a further quarter to a third off the
# test batches of the AddressSanitizer build, and about a third off the benchmarks' checks.
# (ccache keeps such compiles only with the sloppiness scripts/test sets, and a precompiled
# header holds the paths of the tree it was made in: another clone's compiles miss.)
option(ORVANE_PCH "Test binaries and benchmarks share precompiled headers" OFF)
set(ORVANE_PCH_LIBRARY_HEADERS <algorithm> <atomic> <chrono> <cstdlib> <fstream> <functional>
  <future> <map> <memory> <mutex> <regex> <set> <sstream> <string> <thread> <utility> <vector>
  <Poco/DateTime.h> <Poco/DirectoryIterator.h> <Poco/Exception.h> <Poco/File.h> <Poco/Path.h>
  <Poco/URI.h>)
# Of our own headers, those most test batches parse: the message types (with Boost.Variant),
# the settings, the dispatcher, and the test harness's servers and certificates (with POCO's
# JSON, TLS and OpenSSL headers). They took about half of the test batches' parsing. An edit
# to one of them recompiles every test batch of a tree that uses the precompiled header.
set(ORVANE_PCH_TEST_HEADERS <orvane/message/VariantTable.h> <orvane/message/Message.h>
  <orvane/settings/ConfigEx.h> <orvane/dispatch/Dispatcher.h> <orvane/dispatch/Service.h>
  <orvane/dispatch/Accessors.h> [["support/TlsTestSupport.h"]] [["support/OrvaneServer.h"]])

# orvane_pch_maker(<target>): <target> makes a precompiled header others reuse; clang then
# leaves the headers' times out of it, so that ccache can keep it.
function(orvane_pch_maker target)
  target_compile_options(${target} PRIVATE
    "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()

# The headers of the areas' shared precompiled header (orvane_library_pch below).
set(ORVANE_PCH_AREA_HEADERS ${ORVANE_PCH_LIBRARY_HEADERS} <cmath> <ios> <unordered_map>
  <Poco/Foundation.h> <Poco/Net/IPAddress.h> <boost/variant.hpp> <boost/shared_ptr.hpp>
  <orvane/message/VariantTable.h> <orvane/message/Message.h> <orvane/message/PeerID.h>
  <orvane/message/RawData.h>)

# orvane_area_pch(<name> [<compile option>...]): an object library <name> that makes the
# areas' precompiled header with the options given added to the build's.
function(orvane_area_pch name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bootstrap/include)
  target_link_libraries(${name} PRIVATE orvane_thirdparty)
  if(ARGN)
    target_compile_options(${name} PRIVATE ${ARGN})
  endif()
  target_precompile_headers(${name} PRIVATE ${ORVANE_PCH_AREA_HEADERS})
  orvane_pch_maker(${name})
endfunction()

# orvane_library_pch(<dir>): with ORVANE_PCH, the libraries of our areas defined in <dir> and
# below (static and object libraries named orvane_*, compiled alike: position-independent, with
# the third-party libraries' definitions) share one precompiled header of the standard, POCO
# and Boost headers they parse most and of the message types that nearly every batch includes:
# about half of a library batch's time at -O0 went to parsing headers. The shared platform
# library and the plug-ins' entry libraries are compiled with definitions of their own and
# keep none. (The fuzz targets' library has one of its own, fuzz/CMakeLists.txt.) A header in
# it that a source forgets to include is still found by the builds without ORVANE_PCH
# (scripts/build, scripts/run).
function(orvane_library_pch dir)
  if(NOT ORVANE_PCH)
    return()
  endif()
  orvane_area_pch(orvane_lib_pch)
  orvane_targets_below(targets ${dir})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    get_property(own_pch TARGET ${target} PROPERTY PRECOMPILE_HEADERS SET)
    get_property(reused TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM SET)
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$" AND target MATCHES "^orvane_" AND
        NOT target MATCHES "^orvane_(testsupport|tray)$" AND
        sources MATCHES "\\.cpp" AND NOT own_pch AND NOT reused)
      target_precompile_headers(${target} REUSE_FROM orvane_lib_pch)
    endif()
  endforeach()
endfunction()

# orvane_test_pch(<target>): the test program <target> reuses the shared precompiled header.
# A program of its own makes it with the test binaries' options: a precompiled header serves
# only compiler runs with the same ones (optimisation, position independence).
function(orvane_test_pch target)
  if(NOT ORVANE_PCH)
    return()
  endif()
  if(NOT TARGET orvane_test_pch)
    add_executable(orvane_test_pch ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
    set_target_properties(orvane_test_pch PROPERTIES UNITY_BUILD OFF)
    target_compile_options(orvane_test_pch PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
    target_link_libraries(orvane_test_pch PRIVATE Poco::Foundation GTest::gmock)
    target_precompile_headers(orvane_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>
      ${ORVANE_PCH_LIBRARY_HEADERS})
    if(TARGET orvane_testsupport)
      target_link_libraries(orvane_test_pch PRIVATE orvane_testsupport)
      target_precompile_headers(orvane_test_pch PRIVATE ${ORVANE_PCH_TEST_HEADERS})
    endif()
    orvane_pch_maker(orvane_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM orvane_test_pch)
endfunction()

# orvane_add_test_binary(<name> <dir> <libs>...): a GoogleTest binary from the .cpp files of
# <dir> (none: no target), compiled with ORVANE_TEST_COMPILE_OPTIONS, whose paths file names its
# test data folder (ORVANE_TEST_DATA, <dir>/data) beside the shared paths.
function(orvane_add_test_binary name dir)
  orvane_glob_sources(srcs ${dir})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${ORVANE_TEST_COMPILE_OPTIONS})
  set_target_properties(${name} PROPERTIES ORVANE_UNITY_BATCH ${ORVANE_TEST_UNITY_BATCH})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
  orvane_test_pch(${name})
  orvane_build_path(${name} ORVANE_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/data")
  orvane_write_build_paths(${name})
endfunction()

# How CTest runs the GoogleTest binaries. By default each binary is ONE CTest test that runs
# all its tests in one process, in the binary's order: a suite that leaves the process changed
# (catalogues, keys, settings) fails the suites after it, and a sanitized program starts once
# rather than once per test. ORVANE_CTEST_EACH_TEST=ON registers every GoogleTest test as a
# CTest test of its own instead (for `ctest -R <test>` while working on one); both carry the
# binary's name as their label.
option(ORVANE_CTEST_EACH_TEST "Register every GoogleTest test as a CTest test of its own" OFF)
# ORVANE_CTEST_SHARDS=N (above 1) registers each binary as N CTest tests instead, each running
# every Nth of its tests in one process (GoogleTest's sharding): a long binary then spreads over
# the cores. scripts/test does so in its second sanitizer pass, the first runs them whole.
set(ORVANE_CTEST_SHARDS 1 CACHE STRING "CTest tests per GoogleTest binary (1: the binary whole)")

# Suites whose code never starts a second thread give ThreadSanitizer nothing to find. Such a
# suite carries the mark THREAD_FREE (orvane_add_test_suite); every other suite, a new one too,
# counts as one that starts threads. ORVANE_THREADED_SUITES_ONLY=ON (scripts/test's
# ThreadSanitizer build) neither builds nor runs the marked suites (`cmake --build --target
# <suite>` still builds one); the AddressSanitizer build compiles them with its warnings.
# Wherever CTest runs a marked binary whole (not with
# ORVANE_CTEST_EACH_TEST), it runs it under thread_free_run (cmake/thread_free_run.c), which
# fails it at its first thread: the mark cannot outlive its truth unseen.
option(ORVANE_THREADED_SUITES_ONLY "Run only the test suites not marked THREAD_FREE" OFF)
if(ORVANE_TESTS AND NOT ORVANE_FUZZ AND NOT ORVANE_THREADED_SUITES_ONLY)
  add_executable(orvane_thread_free_run ${CMAKE_CURRENT_LIST_DIR}/thread_free_run.c)
  # A C program of its own: the sanitizers have nothing to watch in it.
  set_target_properties(orvane_thread_free_run PROPERTIES UNITY_BUILD OFF)
  target_compile_options(orvane_thread_free_run PRIVATE -fno-sanitize=all)
  target_link_options(orvane_thread_free_run PRIVATE -fno-sanitize=all)
endif()

# CTest starts the tests of highest COST first; it takes the times it measured itself
# (Testing/Temporary/CTestCostData.txt) only for tests without a COST, so a fresh tree (CI's)
# would start them in no useful order. cmake/test-costs.txt carries each test's seconds in a
# cold AddressSanitizer run on two cores ("<test> <seconds>" lines; "#" comments); refresh it
# from that file's measurements when the suites' lengths change much.
# orvane_test_cost(<test> <default> <out-var>): the test's seconds from the table, or <default>.
function(orvane_test_cost test default out)
  get_property(loaded GLOBAL PROPERTY ORVANE_TEST_COSTS_LOADED)
  if(NOT loaded)
    set_property(GLOBAL PROPERTY ORVANE_TEST_COSTS_LOADED ON)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/cmake/test-costs.txt)
    file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/test-costs.txt lines REGEX "^[^#]")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+) +([0-9]+)")
        set_property(GLOBAL PROPERTY ORVANE_TEST_COST_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
  get_property(cost GLOBAL PROPERTY ORVANE_TEST_COST_${test})
  if(NOT cost)
    set(cost ${default})
  endif()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()

# orvane_add_test_suite(<name> <dir> [THREAD_FREE] LIBS <libs>...): one GoogleTest binary from
# the .cpp files of <dir>, registered with CTest as ORVANE_CTEST_EACH_TEST says. THREAD_FREE:
# the suite starts no thread (see ORVANE_THREADED_SUITES_ONLY).
function(orvane_add_test_suite name dir)
  cmake_parse_arguments(ARG "THREAD_FREE" "" "LIBS" ${ARGN})
  orvane_add_test_binary(${name} ${dir} ${ARG_LIBS})
  if(NOT TARGET ${name})
    return()
  endif()
  if(ARG_THREAD_FREE AND ORVANE_THREADED_SUITES_ONLY)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(command ${name})
  if(ARG_THREAD_FREE)
    set(command orvane_thread_free_run $<TARGET_FILE:${name}>)
  endif()
  if(ORVANE_CTEST_EACH_TEST)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS ${name})
  else()
    # COST: the longest binaries start first, so that a long one does not start last and run
    # alone (orvane_test_cost); a binary not in the table counts one second per test file.
    orvane_glob_sources(srcs ${dir})
    list(LENGTH srcs files)
    orvane_test_cost(${name} ${files} cost)
    if(ORVANE_CTEST_SHARDS GREATER 1)
      math(EXPR cost "(${cost} + ${ORVANE_CTEST_SHARDS} - 1) / ${ORVANE_CTEST_SHARDS}")
      math(EXPR last "${ORVANE_CTEST_SHARDS} - 1")
      foreach(shard RANGE ${last})
        add_test(NAME ${name}_shard${shard} COMMAND ${command})
        set_tests_properties(${name}_shard${shard} PROPERTIES TIMEOUT 1800 LABELS ${name}
          COST ${cost} ENVIRONMENT
          "GTEST_TOTAL_SHARDS=${ORVANE_CTEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    else()
      add_test(NAME ${name} COMMAND ${command})
      set_tests_properties(${name} PROPERTIES TIMEOUT 1800 LABELS ${name} COST ${cost})
    endif()
  endif()
endfunction()

# orvane_add_e2e_suite(<name> <dir> LIBS <libs>...): an end-to-end suite, one GoogleTest binary
# from the .cpp files of <dir>, registered as ONE CTest test (label "e2e") so that the suite's
# tests share the one server they start. It finds the program folder and the stand-in services,
# and building it builds them.
function(orvane_add_e2e_suite name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  orvane_add_test_binary(${name} ${dir} orvane_testsupport ${ARG_LIBS})
  if(TARGET ${name})
    orvane_build_path(${name} ORVANE_PROGRAM_FOLDER "${CMAKE_BINARY_DIR}/tray")
    add_dependencies(${name} orvane core orvane-services)
    add_test(NAME ${name} COMMAND ${name})
    # A suite runs the whole program for a minute or more: one not in the table yet counts as
    # a long one.
    orvane_test_cost(${name} 100 cost)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "e2e;${name}" COST ${cost})
  endif()
endfunction()
