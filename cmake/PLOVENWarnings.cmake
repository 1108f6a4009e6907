# Warnings every target of the tree is built with. Records are aggregates built with designated
# initialisers that leave absent optionals out, so missing field initialisers are not warned about.
function(ploven_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()
