# ORVANE_SANITIZE: sanitizers compiled into every target and linked into every program and
# library. Undefined behaviour stops the program at the first report (-fno-sanitize-recover),
# so a test that runs into it fails.
if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORVANE_SANITIZE})
  if(ORVANE_SANITIZE MATCHES "address|thread")
    # The sanitizer's allocator serves malloc in every program, also to sources compiled
    # without the sanitizer (scripts/test's tests' own code), which then cannot ask the
    # compiler whether it is there.
    add_compile_definitions(ORVANE_SANITIZER_ALLOCATOR)
  endif()
  if(ORVANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
    add_link_options(-fno-sanitize-recover=all)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ORVANE_SANITIZE MATCHES "thread")
    # GCC notes that ThreadSanitizer does not model atomic_thread_fence, wherever a header
    # uses one (Crypto++'s singletons); a remark on the sanitizer, not on our code.
    add_compile_options(-Wno-tsan)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT ORVANE_SANITIZE MATCHES "thread")
    # Clang links its sanitizer runtime statically into programs only, which leaves the
    # shared platform library (linked with --no-undefined) without it; the shared runtime
    # serves both, found through the programs' run path. (Clang 14's shared ThreadSanitizer
    # runtime crashes at start on current kernels: a ThreadSanitizer build makes programs
    # only, with the static runtime.)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE sanitizer_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_link_options(-shared-libsan "LINKER:-rpath,${sanitizer_runtime_dir}")
  endif()
endif()
