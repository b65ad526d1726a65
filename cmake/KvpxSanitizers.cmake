# Whole-tree sanitizer flags for KVPX_SANITIZE (empty, address or thread).
#
# GCC's middle-end warnings (restrict, format-truncation, stringop-*, array-bounds, maybe-uninitialized)
# look at the code after the sanitizers have instrumented it and then report paths that cannot happen;
# in sanitizer builds they stay warnings instead of errors. Normal builds keep every warning an error.
if(KVPX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KVPX_FUZZ needs clang (CXX=clang++)")
  endif()
  # Coverage for libFuzzer in every library; the fuzz build is not where warnings are judged.
  add_compile_options(-fsanitize=fuzzer-no-link -Wno-error)
  if(KVPX_SANITIZE STREQUAL "")
    set(KVPX_SANITIZE address)
  endif()
endif()

if(KVPX_SANITIZE STREQUAL "")
  return()
endif()

set(kvpx_sanitizer_relaxed_warnings
  -Wno-error=restrict -Wno-error=format-truncation -Wno-error=format-overflow -Wno-error=stringop-overflow
  -Wno-error=stringop-overread -Wno-error=stringop-truncation -Wno-error=array-bounds
  -Wno-error=maybe-uninitialized -Wno-error=null-dereference)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(${kvpx_sanitizer_relaxed_warnings})
endif()

if(KVPX_SANITIZE STREQUAL "address")
  set(kvpx_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(KVPX_SANITIZE STREQUAL "thread")
  set(kvpx_sanitizer_flags -fsanitize=thread)
else()
  message(FATAL_ERROR "KVPX_SANITIZE must be empty, address or thread, not '${KVPX_SANITIZE}'")
endif()
add_compile_options(${kvpx_sanitizer_flags} -fno-omit-frame-pointer)
add_link_options(${kvpx_sanitizer_flags})
