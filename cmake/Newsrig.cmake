# newsrig_add_program(<program> <core>)
# A program of the calling folder: every source but main.cpp in the static
# library <core> (which the tests link), and the program around main.cpp.
function(newsrig_add_program program core)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  add_library(${core} STATIC ${sources})
  target_include_directories(${core} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${core} PUBLIC newsrig_common)
  add_executable(${program} main.cpp)
  target_link_libraries(${program} PRIVATE ${core})
endfunction()

# Whether a test can have a network namespace of its own (as root).
execute_process(COMMAND unshare -n sh -c "ip link set lo up"
  RESULT_VARIABLE own_network_result OUTPUT_QUIET ERROR_QUIET)
if(own_network_result EQUAL 0)
  set(NEWSRIG_OWN_NETWORK ON)
else()
  set(NEWSRIG_OWN_NETWORK OFF)
endif()

# newsrig_add_tests(LIBS <libs...> [DEPENDS <targets...>] [LOCK <name>] [TIMEOUT <seconds>])
# Builds one GoogleTest program per tests/*_test.cpp of the calling folder.
# Tests run headless; NEWSRIG_BIN_DIR is the program folder, NEWSRIG_SOURCE_DIR
# the source tree (fixtures), NEWSRIG_TEST_TMP a scratch folder per build.
# Each test program runs with a home, INI folder, registry and runtime folder
# of its own (testsupport/privateenv.cpp).
# LOCK names fixed TCP ports the tests open: each test runs in a network
# namespace of its own where the machine allows it (testsupport/ownnetwork.sh),
# else the tests hold the lock one at a time.
# TIMEOUT: seconds a test may take (300 unless given).
function(newsrig_add_tests)
  cmake_parse_arguments(T "" "LOCK;TIMEOUT" "LIBS;DEPENDS;SOURCES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  string(REPLACE "-" "_" prefix "${prefix}")
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE newsrig_privateenv ${T_LIBS} GTest::gtest GTest::gtest_main Qt6::Core)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport)
    target_compile_definitions(${target} PRIVATE
      NEWSRIG_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      NEWSRIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      NEWSRIG_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp"
      NEWSRIG_SANITIZER_RUNTIME="${NEWSRIG_SANITIZER_RUNTIME}")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(T_DEPENDS)
      add_dependencies(${target} ${T_DEPENDS})
    endif()
    set(lock_property)
    if(T_LOCK AND NEWSRIG_OWN_NETWORK)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
        "${PROJECT_SOURCE_DIR}/testsupport/ownnetwork.sh;${CMAKE_BINARY_DIR}/test-tmp/${T_LOCK}.lock")
    elseif(T_LOCK)
      set(lock_property RESOURCE_LOCK ${T_LOCK})
    endif()
    # Parameterised tests are named by their suite's name generator, never
    # by their parameter's bytes.
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT ${T_TIMEOUT}
        ${lock_property})
  endforeach()
endfunction()

# newsrig_add_bench(<name> <sources...> LIBS <libs...>)
# Like a test, a benchmark runs with folders and a registry of its own.
function(newsrig_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE newsrig_privateenv ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_compile_definitions(${name} PRIVATE
    NEWSRIG_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    NEWSRIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
