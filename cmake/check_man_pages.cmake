# Reads the manual pages of the tree as `man -l` shows them and fails on
# what a reader should never see: a placeholder that was meant to be
# replaced, or a backslash doubled where the programs print one (\xNN).
# Run with -DMAN=path-to-man -DPAGES="a.1;b.1".
foreach(page ${PAGES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 LC_ALL=C.UTF-8
                          ${MAN} -l ${page}
                  OUTPUT_VARIABLE text ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${page}: man -l failed: ${errors}")
  endif()
  if(text MATCHES "@[A-Z_]+@")
    message(FATAL_ERROR "${page} shows ${CMAKE_MATCH_0}")
  endif()
  if(text MATCHES "\\\\\\\\x")
    message(FATAL_ERROR "${page} shows \\\\xNN where the programs print \\xNN")
  endif()
endforeach()
