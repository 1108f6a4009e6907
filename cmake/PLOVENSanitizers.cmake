# PLOVEN_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(PLOVEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PLOVEN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # SIMD kernels only for the scalar, AVX2 and AVX-512 targets: the optimised build tests every target, and
  # 1, 8 and 16 lanes reach the same tails. Scalable vectors stay off as the kernels need fixed widths.
  add_compile_definitions("HWY_DISABLED_TARGETS=(HWY_SSSE3|HWY_SSE4|HWY_SVE|HWY_SVE2|HWY_SVE_256|HWY_SVE2_128|HWY_RVV)")
endif()
