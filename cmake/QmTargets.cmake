# Shared target helpers. Sources are picked up by glob (CONFIGURE_DEPENDS), so adding a
# file never needs a CMakeLists edit.

set(QM_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# With optimisation, g++ 12 inlines asio's coroutine frame allocation (its frame operator new
# falls back to ::operator new, its sized operator delete to ::operator delete) into each
# coroutine and then takes the pair for a mismatch, reported at the coroutine's closing
# brace. The frames are allocated and freed correctly; only that false report is silenced.
# Debug builds inline nothing and need no silencing; the ThreadSanitizer build is left as it is.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND NOT QM_TSAN)
  list(APPEND QM_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-mismatched-new-delete>)
endif()

# Precompiled headers: the third-party headers that most files of the networked libraries
# and of the tests parse, compiled once per target. Sources still include what they use.
option(QM_PCH "Precompile the heavy third-party headers" ON)
set(QM_PCH_COMMON <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <unordered_map> <variant> <vector> <fmt/format.h> <spdlog/spdlog.h>)
set(QM_PCH_ASIO <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
    <asio/experimental/as_tuple.hpp> <asio/experimental/concurrent_channel.hpp> <asio/io_context.hpp>
    <asio/ip/address.hpp> <asio/ip/tcp.hpp> <asio/ip/udp.hpp> <asio/post.hpp> <asio/steady_timer.hpp>
    <asio/strand.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>)

function(qm_precompile name)
  if(QM_PCH)
    target_precompile_headers(${name} PRIVATE ${QM_PCH_COMMON} ${ARGN})
  endif()
endfunction()

# As qm_precompile, but targets that name the same group and are compiled with the same
# flags reuse the header of the group's first target instead of building their own.
function(qm_precompile_shared name group)
  if(NOT QM_PCH)
    return()
  endif()
  get_property(_first GLOBAL PROPERTY ${group})
  if(_first)
    target_precompile_headers(${name} REUSE_FROM ${_first})
  else()
    target_precompile_headers(${name} PRIVATE ${QM_PCH_COMMON} ${ARGN})
    set_property(GLOBAL PROPERTY ${group} ${name})
  endif()
endfunction()

# Unity build: each target compiles its sources in batches, one translation unit per batch,
# so the templates every file instantiates (asio's coroutines, the packet variant, fmt) are
# compiled once per batch instead of once per file. Files of a batch share one scope: a
# name at namespace scope (anonymous namespace or static included) must be unique in its
# target. Tests keep their helpers in a namespace named for the file.
# Each batch compiles again what all its files share, which in Debug costs more than most
# of the files themselves: a few large batches are much cheaper than many small ones. The
# cap keeps one compiler at about 3 GiB; a target above it is split into even batches.
option(QM_UNITY "Compile each target's sources in batches" ON)
set(QM_UNITY_BATCH 32 CACHE STRING "Most sources per unity batch")
# g++ takes every file but the batch itself for a header, and warns when a coroutine frame
# or a class there holds a type of an anonymous namespace. Each such type has one definition.
if(QM_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QM_WARNINGS -Wno-subobject-linkage)
endif()
function(qm_unity name)
  if(NOT QM_UNITY)
    return()
  endif()
  get_target_property(_srcs ${name} SOURCES)
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH _srcs _count)
  set(_size ${QM_UNITY_BATCH})
  if(QM_UNITY_BATCH GREATER 0 AND _count GREATER QM_UNITY_BATCH)
    math(EXPR _batches "(${_count} + ${QM_UNITY_BATCH} - 1) / ${QM_UNITY_BATCH}")
    math(EXPR _size "(${_count} + ${_batches} - 1) / ${_batches}")
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_size})
endfunction()

function(qm_library name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${QM_WARNINGS})
    qm_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# Links PUBLIC or INTERFACE depending on whether the library has sources yet.
function(qm_link name)
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# One GoogleTest binary per directory: every *.cpp under dir. A main.cpp there replaces
# GoogleTest's own main. A harness/ folder is left out: it is compiled once, on its own
# (tests/CMakeLists.txt), and linked into whatever uses it.
function(qm_test_binary name dir)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "/harness/")
  if(NOT _srcs)
    return()
  endif()
  # Every test binary writes its threads' stacks when it hangs (tests/support/hang_report.cpp).
  add_executable(${name} ${_srcs} ${PROJECT_SOURCE_DIR}/tests/support/hang_report.cpp)
  target_compile_options(${name} PRIVATE ${QM_WARNINGS})
  qm_unity(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  if(NOT EXISTS ${dir}/main.cpp)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    QM_TESTDATA_DIR="${QM_TESTDATA_DIR}"
    QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QM_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test binaries of the same kind share one precompiled header: the first one builds it.
  if(ARGN MATCHES "qm_exe")
    qm_precompile(${name} ${QM_PCH_ASIO} <gtest/gtest.h>)
  elseif(ARGN MATCHES "qm_(net|app)")
    qm_precompile_shared(${name} _qm_pch_tests_asio ${QM_PCH_ASIO} <gtest/gtest.h>)
  else()
    qm_precompile_shared(${name} _qm_pch_tests_plain <gtest/gtest.h>)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
