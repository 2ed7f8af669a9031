# Every target of the tree compiles with these warnings, and a warning fails
# the build (the test command's plain, AddressSanitizer and ThreadSanitizer
# builds alike). KESTROVA_WERROR=OFF keeps them warnings, for a compiler that
# knows warnings these builds have not met yet.
option(KESTROVA_WERROR "Treat the compiler's warnings as errors" ON)

function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter)
  if(KESTROVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
