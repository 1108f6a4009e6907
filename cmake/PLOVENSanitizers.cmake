# PLOVEN_SANITIZE=ON builds everything with AddressSanitizer and UndefinedBehaviorSanitizer.
option(PLOVEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(PLOVEN_SANITIZE)
  # UndefinedBehaviorSanitizer's null and alignment checks cost about 40 % of the compile time of
  # template-heavy units. AddressSanitizer already reports a null dereference with its stack, so the null
  # check is left out everywhere; alignment is checked where raw bytes are read as typed values
  # (ploven_check_alignment).
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Turns the sanitizer build's alignment check back on for a target that reads typed values out of byte
# buffers (mapped files, packed weights).
function(ploven_check_alignment target)
  if(PLOVEN_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=alignment)
  endif()
endfunction()
