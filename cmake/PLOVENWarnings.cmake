# Warnings every target of the tree is built with.
function(ploven_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
