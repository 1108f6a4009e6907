# Warnings every target of the tree is built with. Records are aggregates built with designated
# initialisers that leave absent optionals out, so missing field initialisers are not warned about.
# CI makes them errors, so that a warning is mended when it appears.
option(PLOVEN_WARNINGS_AS_ERRORS "Fail the build on a compiler warning" OFF)
function(ploven_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
                         $<$<BOOL:${PLOVEN_WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
