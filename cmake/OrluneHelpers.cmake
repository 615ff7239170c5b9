# Shared build settings and the two helpers every package uses.

add_library(orlune_options INTERFACE)
target_compile_options(orlune_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Every file the same way, whether or not a library it uses asks for -pthread (GTK's do), so
# that all of them can share one precompiled header.
target_compile_options(orlune_options INTERFACE -pthread)
target_link_options(orlune_options INTERFACE -pthread)
# A program records only the shared libraries it calls into, whatever the toolchain's default
# (GCC leaves it out in sanitizer builds): each one recorded is loaded and relocated at every
# start. The project's own libraries are static archives, so a program takes from them only the
# objects it reaches.
target_link_options(orlune_options INTERFACE -Wl,--as-needed)

if(ORLUNE_UNITY_BUILD)
  # GCC lets a class of the file being compiled hold a type of that file's anonymous namespace,
  # and warns when the class comes from any other file: in a unity batch, every file does.
  target_compile_options(orlune_options INTERFACE -Wno-subobject-linkage)
endif()

if(ORLUNE_SANITIZE)
  target_compile_options(orlune_options INTERFACE -fsanitize=${ORLUNE_SANITIZE} -fno-omit-frame-pointer
                                                  -fno-sanitize-recover=undefined)
  target_link_options(orlune_options INTERFACE -fsanitize=${ORLUNE_SANITIZE})
endif()

# Line tables are enough for backtraces, sanitizer reports and profiles, and cost a third
# less to compile and link than full debug info; "full" for a session in a debugger.
set(ORLUNE_DEBUG_INFO "lines" CACHE STRING "Debug info in Debug and RelWithDebInfo builds: full, lines or none")
set_property(CACHE ORLUNE_DEBUG_INFO PROPERTY STRINGS full lines none)
if(ORLUNE_DEBUG_INFO STREQUAL "lines")
  target_compile_options(orlune_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(ORLUNE_DEBUG_INFO STREQUAL "none")
  target_compile_options(orlune_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g0>)
elseif(NOT ORLUNE_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "ORLUNE_DEBUG_INFO must be full, lines or none, not '${ORLUNE_DEBUG_INFO}'")
endif()

# A linker that uses every core: the default one takes several seconds for each test program.
set(ORLUNE_LINKER "auto" CACHE STRING "Linker for -fuse-ld (mold, lld, bfd), or auto for the fastest found")
if(ORLUNE_LINKER STREQUAL "auto")
  include(CheckLinkerFlag)
  foreach(linker IN ITEMS mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} ORLUNE_HAS_LINKER_${linker})
    if(ORLUNE_HAS_LINKER_${linker})
      add_link_options(-fuse-ld=${linker})
      break()
    endif()
  endforeach()
elseif(ORLUNE_LINKER)
  add_link_options(-fuse-ld=${ORLUNE_LINKER})
endif()

# Precompiled headers: the heavy headers nearly every file includes (JSON, GoogleTest and
# GoogleMock, the standard library) are parsed once per build tree instead of once per file.
# A precompiled header fits one set of compile flags, so libraries share one and test
# programs, which are built with less optimisation, another. The fuzz targets build some
# libraries with flags of their own, so they go without.
option(ORLUNE_PCH "Precompile the heavy shared headers" ON)
if(ORLUNE_BUILD_FUZZ)
  set(ORLUNE_PCH OFF)
endif()
set(ORLUNE_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector>)

# Test programs: GoogleTest's macros expand into much code that gains nothing from -O2,
# and a test's speed lies in the libraries it calls, which keep their optimisation.
function(orlune_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
endfunction()

if(ORLUNE_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orlune_pch.cpp CONTENT "// Carries a precompiled header.\n")
  add_library(orlune_pch_lib OBJECT ${CMAKE_BINARY_DIR}/orlune_pch.cpp)
  target_link_libraries(orlune_pch_lib PRIVATE orlune_options nlohmann_json::nlohmann_json)
  target_precompile_headers(orlune_pch_lib PRIVATE <nlohmann/json.hpp> ${ORLUNE_PCH_STD})
  if(ORLUNE_BUILD_TESTS)
    add_library(orlune_pch_test OBJECT ${CMAKE_BINARY_DIR}/orlune_pch.cpp)
    target_link_libraries(orlune_pch_test PRIVATE orlune_options nlohmann_json::nlohmann_json
                                                  GTest::gtest GTest::gmock)
    orlune_test_compile_options(orlune_pch_test)
    target_precompile_headers(orlune_pch_test PRIVATE <gmock/gmock.h> <gtest/gtest.h>
                              <nlohmann/json.hpp> ${ORLUNE_PCH_STD})
  endif()
endif()

# orlune_pch(<target> lib|test): the target's files start from the shared precompiled header.
function(orlune_pch target kind)
  if(ORLUNE_PCH)
    target_precompile_headers(${target} REUSE_FROM orlune_pch_${kind})
  endif()
endfunction()

# orlune_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [HEADERS ...])
# One library per package; headers are included as "<package path>/<file>.h". A library's
# headers are reachable only through an include root of its own, which it hands on to what
# links it (see orlune_stage_headers): a file that includes a header of a library its target
# does not link fails to compile. The roots are quote folders (-iquote): "" includes search
# them, <> includes (the standard library's own, some thousand a file) do not, so that a
# file's lookups cost no more than with one folder for all. The headers of a package folder
# are its library's, but for testing/ (a library named *_testing, or one whose sources all lie
# there, owns it) and the HEADERS a second library of the folder names as its own.
function(orlune_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS;HEADERS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PUBLIC -iquote${ORLUNE_INCLUDE_ROOT}/${name})
    target_link_libraries(${name} PUBLIC orlune_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    orlune_pch(${name} lib)
  else()
    add_library(${name} INTERFACE)
    target_compile_options(${name} INTERFACE -iquote${ORLUNE_INCLUDE_ROOT}/${name})
    target_link_libraries(${name} INTERFACE orlune_options ${ARG_DEPS})
  endif()
  set(testing FALSE)
  if(name MATCHES "_testing$")
    set(testing TRUE)
  elseif(ARG_SOURCES)
    list(FILTER ARG_SOURCES EXCLUDE REGEX "^testing/")
    if(NOT ARG_SOURCES)
      set(testing TRUE)
    endif()
  endif()
  set_target_properties(${name} PROPERTIES ORLUNE_HEADERS "${ARG_HEADERS}" ORLUNE_TESTING ${testing})
  set_property(GLOBAL APPEND PROPERTY ORLUNE_LIBRARIES ${name})
endfunction()

set(ORLUNE_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
set(ORLUNE_HEADER_GLOBS *.h *.hpp *.inc)

# The headers <library> owns, relative to its folder.
function(_orlune_owned_headers lib out)
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(named ${lib} ORLUNE_HEADERS)
  if(named)
    set(${out} ${named} PARENT_SCOPE)
    return()
  endif()
  get_target_property(testing ${lib} ORLUNE_TESTING)
  set(base ${dir})
  if(testing AND IS_DIRECTORY ${dir}/testing AND NOT EXISTS ${dir}/testing/CMakeLists.txt)
    set(base ${dir}/testing)
  endif()
  # From the tree's headers and CMake files, which orlune_stage_headers lists once.
  set(headers ${all_headers})
  list(FILTER headers INCLUDE REGEX "^${base}/")
  list(TRANSFORM headers REPLACE "^${dir}/" "")
  # Folders with a CMake file of their own are other packages.
  set(lists ${all_lists})
  list(FILTER lists INCLUDE REGEX "^${base}/.+/CMakeLists.txt$")
  foreach(list_file IN LISTS lists)
    get_filename_component(sub ${list_file} DIRECTORY)
    file(RELATIVE_PATH sub ${dir} ${sub})
    list(FILTER headers EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(NOT testing)
    list(FILTER headers EXCLUDE REGEX "^testing/")
  endif()
  # What another library of the folder owns.
  get_directory_property(neighbours DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(other IN LISTS neighbours)
    get_target_property(other_named ${other} ORLUNE_HEADERS)
    if(other_named AND NOT other STREQUAL lib)
      list(REMOVE_ITEM headers ${other_named})
    endif()
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Called once every package is added: links each library's headers into its include root,
# <build>/include/<library>/<package path>/, so that the "<package path>/<file>.h" spelling
# works unchanged but finds only the headers of libraries the including target links.
# Writes <build>/layers.txt, what scripts/check-layers checks the includes against.
function(orlune_stage_headers)
  get_property(libs GLOBAL PROPERTY ORLUNE_LIBRARIES)
  # Made anew at each configure, so that a header moved or a library gone leaves nothing behind.
  file(REMOVE_RECURSE ${ORLUNE_INCLUDE_ROOT})
  # One walk of the tree: a new header reconfigures, and the check before each build stays cheap.
  list(TRANSFORM ORLUNE_HEADER_GLOBS PREPEND ${CMAKE_SOURCE_DIR}/src/ OUTPUT_VARIABLE globs)
  file(GLOB_RECURSE all_headers CONFIGURE_DEPENDS ${globs})
  file(GLOB_RECURSE all_lists ${CMAKE_SOURCE_DIR}/src/CMakeLists.txt)
  set(map "")
  foreach(lib IN LISTS libs)
    get_target_property(dir ${lib} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${dir})
    set(root ${ORLUNE_INCLUDE_ROOT}/${lib})
    _orlune_owned_headers(${lib} headers)
    set(staged "")
    foreach(header IN LISTS headers)
      get_filename_component(parent ${root}/${rel}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${dir}/${header} ${root}/${rel}/${header} SYMBOLIC)
      list(APPEND staged ${rel}/${header})
    endforeach()
    file(MAKE_DIRECTORY ${root})
    list(JOIN staged "\t" staged)
    string(APPEND map "library\t${lib}\t${dir}\nheaders\t${staged}\n")
  endforeach()
  # Every target built from the tree, with what its files may include.
  _orlune_all_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    if(NOT type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$"
       OR dir STREQUAL CMAKE_SOURCE_DIR)
      continue()
    endif()
    set(interface "")
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(interface INTERFACE_)
    endif()
    set(options $<TARGET_PROPERTY:${target},${interface}COMPILE_OPTIONS>)
    string(APPEND map "target\t${target}\t${dir}\n"
           "sources\t$<JOIN:$<TARGET_PROPERTY:${target},SOURCES>,\t>\n"
           "includes\t$<JOIN:$<TARGET_PROPERTY:${target},${interface}INCLUDE_DIRECTORIES>,\t>\t"
           "$<JOIN:$<FILTER:${options},INCLUDE,^-iquote>,\t>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers.txt CONTENT "${map}")
  # Plants a stray include in the check's copy of this map and in a file compiled with the page
  # gene service's flags.
  if(ORLUNE_BUILD_TESTS AND TARGET serviceGenes)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME check_layers COMMAND ${Python3_EXECUTABLE}
             ${CMAKE_SOURCE_DIR}/scripts/check_layers_test.py ${CMAKE_BINARY_DIR})
    set_tests_properties(check_layers PROPERTIES LABELS unit)
  endif()
endfunction()

function(_orlune_all_targets dir out)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _orlune_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Genes built from source by scripts/build-genes; sanitizer builds reuse the main build's.
set(ORLUNE_GENES_DIR "${CMAKE_BINARY_DIR}/genes" CACHE PATH "Folder of the built test genes (*.wasm)")

# orlune_test(<package> LABEL unit|integration|e2e SOURCES ... [DEPS ...] [ENVIRONMENT ...]
#             [NAME <program>])
# One GoogleTest executable per package, named <package>_test; NAME gives a second program of
# a package another name (one whose files must not share a program with the others).
function(orlune_test pkg)
  if(NOT ORLUNE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;NAME" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Sanitizer trees are unoptimised and instrumented: the same work takes several times as long.
  if(ORLUNE_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  set(target ${pkg}_test)
  if(ARG_NAME)
    set(target ${ARG_NAME})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  # The package's own test helpers (its <package>_testing library) when it has them, and the
  # helpers every test may use.
  target_link_libraries(${target} PRIVATE ${pkg} $<TARGET_NAME_IF_EXISTS:${pkg}_testing> base_testing
                                          ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  orlune_test_compile_options(${target})
  orlune_pch(${target} test)
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "ORLUNE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORLUNE_BUILD_DIR=${CMAKE_BINARY_DIR};ORLUNE_GENES_DIR=${ORLUNE_GENES_DIR};${ARG_ENVIRONMENT}")
endfunction()

# orlune_embed(<target> FUNCTION <cpp function name> BASE_DIR <dir> FILES <files...>)
# Builds the files into <target> with the assembler's .incbin (no copy through the
# compiler) and defines `base::EmbeddedFiles <FUNCTION>()` listing them by their path
# relative to BASE_DIR. FUNCTION is a plain identifier at global scope; declare it in
# the package's own header.
function(orlune_embed target)
  cmake_parse_arguments(ARG "" "FUNCTION;BASE_DIR" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${ARG_FUNCTION}_embedded.cpp)
  set(asm "")
  set(table "")
  set(decls "")
  set(deps "")
  set(i 0)
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(abs ${file} ABSOLUTE BASE_DIR ${ARG_BASE_DIR})
    file(RELATIVE_PATH rel ${ARG_BASE_DIR} ${abs})
    list(APPEND deps ${abs})
    set(sym "orlune_embed_${ARG_FUNCTION}_${i}")
    string(APPEND asm "    \".balign 16\\n${sym}:\\n.incbin \\\"${abs}\\\"\\n${sym}_end:\\n.byte 0\\n\"\n")
    string(APPEND table "    {\"${rel}\", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n")
    string(APPEND decls "extern \"C\" const char ${sym}[];\nextern \"C\" const char ${sym}_end[];\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated by orlune_embed; do not edit.
#include <array>
#include <cstddef>
#include <string_view>

#include \"base/embedded.h\"

__asm__(\".pushsection .rodata\\n\"
${asm}    \".popsection\\n\");

${decls}
namespace {
const std::array<base::EmbeddedFile, ${i}> kFiles = {{
${table}}};
}  // namespace

base::EmbeddedFiles ${ARG_FUNCTION}() { return kFiles; }
")
  target_sources(${target} PRIVATE ${out})
  # Its file table and assembler labels are its own; a unity batch would meet another's.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${deps}" SKIP_PRECOMPILE_HEADERS ON
                                                SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
