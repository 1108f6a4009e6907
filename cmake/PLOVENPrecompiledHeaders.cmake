# Parsing Qt's headers (with the standard library's and the JSON library's) takes much of each unit's
# optimised compile in the application library; it compiles them once, into a precompiled header its units
# start from. Making one costs as much as several such units, so the smaller Qt targets and the targets without
# Qt, which it would not speed up, do without; so does the application library in the sanitizer build, whose
# units spend their time instrumenting. Test suites of several batches, compiled unoptimised and without the
# sanitizers, spend about half of each batch on the headers: they start from one of their own in every build.
# Only headers named in angle brackets go in: the generated header then reads the same in every clone, and the
# compiler cache serves one clone's precompiled header, and so every unit built on it, to another.
option(PLOVEN_PRECOMPILE_HEADERS "Precompile the external headers of the application library" ON)

# The compiler cache takes units built on a precompiled header only when told that neither macros given
# before it nor time macros change its output, and that a header written moments ago (the precompiled
# header itself) is safe to hash.
if(PLOVEN_PRECOMPILE_HEADERS)
  set(PLOVEN_CCACHE_PRECOMPILED_HEADER_SLOPPINESS "pch_defines,time_macros,include_file_mtime,include_file_ctime")
endif()

# Precompiles the shared external headers for every unit of `target`.
function(ploven_precompile_headers target)
  if(NOT PLOVEN_PRECOMPILE_HEADERS OR PLOVEN_SANITIZE)
    return()
  endif()
  ploven_use_precompiled_header(${target} PLOVENPrecompiledExternal.hpp)
endfunction()

# Precompiles the external headers and the test framework's for every unit of the test suite `target`.
function(ploven_precompile_test_headers target)
  if(PLOVEN_PRECOMPILE_HEADERS)
    ploven_use_precompiled_header(${target} PLOVENPrecompiledTests.hpp)
  endif()
endfunction()

function(ploven_use_precompiled_header target header)
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/precompiled")
  target_precompile_headers(${target} PRIVATE <${header}>)
  # A header that cannot be used (options that differ from the target's) is reported, not silently parsed.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Winvalid-pch>)
endfunction()
