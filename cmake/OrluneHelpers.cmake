# Shared build settings and the two helpers every package uses.

add_library(orlune_options INTERFACE)
target_compile_options(orlune_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

if(ORLUNE_SANITIZE)
  target_compile_options(orlune_options INTERFACE -fsanitize=${ORLUNE_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(orlune_options INTERFACE -fsanitize=${ORLUNE_SANITIZE})
endif()

# orlune_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One library per package; headers are included as "<package path>/<file>.h" from src/.
function(orlune_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC orlune_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE orlune_options ${ARG_DEPS})
  endif()
endfunction()

# orlune_test(<package> LABEL unit|integration|e2e SOURCES ... [DEPS ...] [ENVIRONMENT ...])
# One GoogleTest executable per package, named <package>_test.
function(orlune_test pkg)
  if(NOT ORLUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(target ${pkg}_test)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${pkg} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "ORLUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORLUNE_BUILD_DIR=${CMAKE_BINARY_DIR};${ARG_ENVIRONMENT}")
endfunction()
