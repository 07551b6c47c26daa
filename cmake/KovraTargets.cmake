# Shared target helpers: one library per area (static, or shared with KOVRA_SHARED_LIBS), one test
# executable per test file.

set(KOVRA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Werror)
# GCC 12 at -O2 and -O3 reports std::optional and std::string members inlined from the standard
# library as uninitialised or out of bounds where they are not. The test build (-O0 with
# sanitizers) keeps both warnings on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(APPEND KOVRA_WARNINGS -Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow -Wno-restrict)
endif()

# One precompiled header serves every area library: a per-library header cost as much to build
# as a dozen sources and took 150 MB each in the sanitizer tree. GCC checks that the flags and
# macros of each user match (-Winvalid-pch with -Werror), so a mismatch fails the build instead
# of passing silently.
set(KOVRA_PCH_HEADERS <QtCore/QString> <QtCore/QObject> <QtCore/QList> <nlohmann/json.hpp>)
file(WRITE "${CMAKE_BINARY_DIR}/kovra_pch.cpp" "// Builds the shared precompiled header.\n")
add_library(kovra_pch OBJECT "${CMAKE_BINARY_DIR}/kovra_pch.cpp")
if(KOVRA_SHARED_LIBS)
    set_target_properties(kovra_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
target_compile_options(kovra_pch PRIVATE ${KOVRA_WARNINGS})
target_link_libraries(kovra_pch PRIVATE Qt6::Core nlohmann_json::nlohmann_json)
target_precompile_headers(kovra_pch PRIVATE ${KOVRA_PCH_HEADERS})

# kovra_add_library(<name> SOURCES ... [PUBLIC ...] [PRIVATE ...])
# PUBLIC: what the library's headers include (another area's headers, a Qt module, an outside
# library), which its users need too; PRIVATE: what only its sources use. Qt Core is public to
# every library, the record type's JSON library private (kovra_core makes it public).
function(kovra_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kovra_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS} (links go under PUBLIC or PRIVATE)")
    endif()
    if(KOVRA_SHARED_LIBS)
        add_library(${name} SHARED ${ARG_SOURCES})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
        add_library(${name} STATIC ${ARG_SOURCES})
    endif()
    target_compile_options(${name} PRIVATE ${KOVRA_WARNINGS})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} Qt6::Core PRIVATE ${ARG_PRIVATE} nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} REUSE_FROM kovra_pch)
endfunction()

# kovra_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# Every test runs with a fresh documents root that the test kit makes.
function(kovra_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KOVRA_WARNINGS})
    target_link_libraries(${name} PRIVATE kovra_testkit ${ARG_LIBS})
    target_precompile_headers(${name} REUSE_FROM kovra_test_pch)
    add_test(NAME ${name} COMMAND ${name})
    set_property(TEST ${name} PROPERTY ENVIRONMENT
        "KOVRA_ASSETS=${KOVRA_ASSET_DIR}" "KOVRA_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots"
        # Qt's own watchdog would abort a test function after 5 min on a loaded machine; the
        # CTest limit below is the one hang check.
        "QTEST_FUNCTION_TIMEOUT=900000"
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/kit/lsan-suppressions.txt:print_suppressions=0")
    # Only a hang: a test on a machine busy with other builds takes many times its quiet time.
    set_property(TEST ${name} PROPERTY TIMEOUT 900)
    if(ARG_LABELS)
        set_property(TEST ${name} PROPERTY LABELS ${ARG_LABELS})
    endif()
endfunction()

# kovra_add_bench(<name> SOURCES ... [LIBS ...]): built by the test command, never run by CTest.
function(kovra_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KOVRA_WARNINGS})
    target_link_libraries(${name} PRIVATE kovra_bench_kit ${ARG_LIBS})
    target_precompile_headers(${name} REUSE_FROM kovra_bench_pch)
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt (one area each), in name order.
function(kovra_add_subdirectories)
    file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
            add_subdirectory("${child}")
        endif()
    endforeach()
endfunction()
