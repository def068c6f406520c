# One place for the warning flags of every target.
function(ombrila_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
