# PLOVEN_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(PLOVEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PLOVEN_SANITIZE)
  # UndefinedBehaviorSanitizer's null and alignment checks weigh heavily on the compile time of
  # template-heavy units. AddressSanitizer already reports a null dereference with its stack, so the null
  # check is left out everywhere; alignment is checked where raw bytes are read as typed values
  # (ploven_check_alignment).
  # A float converted to an integer type that cannot hold it is undefined too, but neither compiler counts it
  # under "undefined": it is asked for by name.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize=null,alignment
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# PLOVEN_SANITIZE_THREADS=ON builds with ThreadSanitizer, to build the suites marked THREAD_CHECKED
# (ploven_add_test_suite) and what they link.
option(PLOVEN_SANITIZE_THREADS "Build with ThreadSanitizer (the thread-checked suites)" OFF)
if(PLOVEN_SANITIZE_THREADS)
  if(PLOVEN_SANITIZE)
    message(FATAL_ERROR "PLOVEN_SANITIZE and PLOVEN_SANITIZE_THREADS are builds of their own")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()

# Turns the sanitizer build's alignment check back on for the units that turn bytes into typed values
# (arrays over storage, mapped files, reinterpreted views). The check instruments every load and store, so
# on the kernels, which only see arrays those units have already aligned, it doubled the compile time.
function(ploven_check_alignment target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(PLOVEN_SANITIZE)
    set_source_files_properties(${ARG_SOURCES} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -fsanitize=alignment)
  endif()
endfunction()

# The kernel units (loops instantiated for every dtype and operation, and Highway's vector code, which this
# build compiles for its emulated target, each vector a small array on the stack) spend most of their sanitized
# compile on AddressSanitizer's guards around locals and UndefinedBehaviorSanitizer's checks of every lane. They
# keep AddressSanitizer's checks of the arrays they read and write (heap and globals) and the index checks on
# fixed-size arrays; the optimised build runs them on every SIMD target with assertions on.
function(ploven_sanitize_kernels target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(PLOVEN_SANITIZE)
    set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
                 --param=asan-stack=0 -fno-sanitize=undefined,float-cast-overflow -fsanitize=bounds)
  endif()
endfunction()

# The thread-checked build leaves ThreadSanitizer out of the vector kernels that compute, on the calling thread,
# over the rows and buffers it hands them and share nothing themselves (no pool, no lock, no atomic that hands
# data over); checked, they made the suites that run models about three times as slow. The pool, the units that
# split work over it and every unit that shares memory keep it, so that every hand-over is seen. What goes unseen
# is a kernel's own reads and writes, which race only where its callers hand two threads the same rows at once.
function(ploven_thread_unchecked_kernels target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(PLOVEN_SANITIZE_THREADS)
    set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=thread)
  endif()
endfunction()

# The application side (stores, parsers, protocols, the application core and its view models) and the service's
# own (its front, the engine, Flash's request and output side, the template engine) wait on files, databases,
# processes and event loops more than they compute: in this build they are compiled at -Og, which instruments the
# same accesses in less compile time than -O1. Called at the top of such a module's CMakeLists.txt; the
# libraries that compute (arrays, layers, tokenizers, the models and their runtimes) keep -O1.
function(ploven_sanitize_for_debugging)
  if(PLOVEN_SANITIZE OR PLOVEN_SANITIZE_THREADS)
    add_compile_options(-Og)
  endif()
endfunction()
