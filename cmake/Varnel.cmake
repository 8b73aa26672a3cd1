# GCC 12 at -O2 and above reports overlapping copies inside std::string's own concatenation and
# copies "out of bounds" inside std::vector's insertion of a range, all inside the standard
# headers, which tests and fuzz harnesses use freely; the library code keeps the warnings.
function(varnel_quiet_std_warnings name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-restrict -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
  endif()
endfunction()

# varnel_test(NAME [OWN_MAIN] SOURCES... LIBS ... [LABELS ...]): a GoogleTest program outside the
# installation tree; LABELS go on each of its tests (gui: windows on the harness's virtual display).
function(varnel_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} testsupport GTest::gtest)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VARNEL_TEST_BIN})
  varnel_quiet_std_warnings(${name})
  # The test programs' own code is compiled without optimisation:
  # what they test is the libraries, built as the build type says, and the test sources with their
  # assertion macros are most of the tree's compile time.
  target_compile_options(${name} PRIVATE -O0)
  # Under the sanitizers the libraries keep both; the test sources keep AddressSanitizer only.
  # UndefinedBehaviorSanitizer's checks on the assertion macros' code cost a third of the test
  # sources' compile time and guard nothing that is tested.
  if(VARNEL_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=undefined)
  endif()
  # The test programs know the build's folders (testsupport.h); nothing is passed by environment.
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# varnel_fuzz(NAME SOURCES... LIBS ...): a libFuzzer target, built with VARNEL_FUZZ into
# <build>/fuzz/bin.  Its seed corpus is fuzz/seeds/NAME (every target needs one); fuzz/CMakeLists.txt
# lists the targets for scripts/fuzz.sh.  In a test build the same sources are linked with the
# replay driver of fuzz/common instead of libFuzzer, and the test "Fuzz.NAME.Seeds" runs the target
# over its seeds, with the test build's sanitizers: no second build of the tree for that.
function(varnel_fuzz name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(VARNEL_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)
    set_property(GLOBAL APPEND PROPERTY VARNEL_FUZZ_TARGETS ${name})
  elseif(VARNEL_TESTS)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} fuzz_replay)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VARNEL_TEST_BIN}/fuzz)
    varnel_quiet_std_warnings(${name})
    set_property(GLOBAL APPEND PROPERTY VARNEL_FUZZ_TARGETS ${name})
    add_test(NAME Fuzz.${name}.Seeds COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name})
  endif()
endfunction()

# Writes FILE with one line per library and program of the suite below DIR: its source folder, its
# name and the libraries it links (target names or system libraries), tab-separated.  The README
# check reads it to compare each component's "Calls:" line with what the build links.
function(varnel_write_link_lines dir file)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    elseif(type MATCHES "LIBRARY|EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
    else()
      continue()
    endif()
    if(NOT libs)
      set(libs "")
    endif()
    file(APPEND ${file} "${dir}\t${t}\t${libs}\n")
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    varnel_write_link_lines(${sub} ${file})
  endforeach()
endfunction()
