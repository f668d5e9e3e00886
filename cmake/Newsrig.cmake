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

# newsrig_add_tests(LIBS <libs...> [DEPENDS <targets...>] [LOCK <name>] [TIMEOUT <seconds>])
# Builds one GoogleTest program per tests/*_test.cpp of the calling folder.
# Tests run headless; NEWSRIG_BIN_DIR is the program folder, NEWSRIG_SOURCE_DIR
# the source tree (fixtures), NEWSRIG_TEST_TMP a scratch folder per build.
# LOCK names a resource the tests hold one at a time (fixed TCP ports).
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
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Qt6::Core)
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
    if(T_LOCK)
      set(lock_property RESOURCE_LOCK ${T_LOCK})
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT ${T_TIMEOUT}
        ${lock_property})
  endforeach()
endfunction()

# newsrig_add_bench(<name> <sources...> LIBS <libs...>)
function(newsrig_add_bench name)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_compile_definitions(${name} PRIVATE
    NEWSRIG_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    NEWSRIG_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
