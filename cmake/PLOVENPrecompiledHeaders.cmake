# Parsing Qt's headers (with the standard library's and the JSON library's) takes much of each unit's
# optimised compile in the application library; it compiles them once, into a precompiled header its units
# start from. Making one costs as much as several such units, so the smaller Qt targets, the targets without
# Qt and the window tests, which it would not speed up, do without; so does the sanitizer build, whose units
# spend their time instrumenting.
# Only headers named in angle brackets go in: the generated header then reads the same in every clone, and the
# compiler cache serves one clone's precompiled header, and so every unit built on it, to another.
option(PLOVEN_PRECOMPILE_HEADERS "Precompile the external headers of the application library" ON)

# The compiler cache takes units built on a precompiled header only when told that neither macros given
# before it nor time macros change its output, and that a header written moments ago (the precompiled
# header itself) is safe to hash.
if(PLOVEN_PRECOMPILE_HEADERS AND NOT PLOVEN_SANITIZE)
  set(PLOVEN_CCACHE_PRECOMPILED_HEADER_SLOPPINESS "pch_defines,time_macros,include_file_mtime,include_file_ctime")
endif()

# Precompiles the shared external headers for every unit of `target`.
function(ploven_precompile_headers target)
  if(NOT PLOVEN_PRECOMPILE_HEADERS OR PLOVEN_SANITIZE)
    return()
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/precompiled")
  target_precompile_headers(${target} PRIVATE <PLOVENPrecompiledExternal.hpp>)
  # A header that cannot be used (options that differ from the target's) is reported, not silently parsed.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Winvalid-pch>)
endfunction()
