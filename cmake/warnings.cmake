# Warnings for our own targets.
function(pontyx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wno-unused-parameter
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
  if(PONTYX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
