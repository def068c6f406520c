# -DOMBRILA_FUZZ=ON (with CXX=clang++): the libFuzzer targets of fuzz/.
# Every library they link is built with coverage, address and
# undefined-behaviour checks, so the fuzzer sees and checks the readers.
option(OMBRILA_FUZZ "Build the libFuzzer targets of fuzz/ (needs clang)" OFF)
if(OMBRILA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OMBRILA_FUZZ needs clang: configure with CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
