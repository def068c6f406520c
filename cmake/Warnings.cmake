# One place for the warning flags of every target.
option(OMBRILA_SANITIZE "Build every target with AddressSanitizer and UBSan" OFF)

function(ombrila_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  ombrila_sanitizers(${target})
endfunction()

# -DOMBRILA_SANITIZE=ON: address and undefined-behaviour checks on every
# target that takes the warning flags, which is every target we build.
function(ombrila_sanitizers target)
  if(NOT OMBRILA_SANITIZE)
    return()
  endif()
  set(flags -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_compile_options(${target} PRIVATE ${flags})
  # Cell grids check every row and column (workspace/cell_grid.h).
  target_compile_definitions(${target} PRIVATE OMBRILA_CHECKED_GRIDS)
  target_link_options(${target} PRIVATE ${flags})
endfunction()
