# Renders a manual page as plain text (no bold, underline or overstrike), with CR LF line ends
# when CRLF is set:
#   cmake -DGROFF=groff -DIN=page.1 -DOUT=page.txt [-DCRLF=1] -P render-man.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                OUTPUT_FILE ${OUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${OUT})
  message(FATAL_ERROR "groff failed on ${IN} (${status}): ${errors}")
endif()
if(CRLF)
  execute_process(COMMAND ${CMAKE_COMMAND} -DIN=${OUT} -DOUT=${OUT}
                          -P ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not give ${OUT} CR LF line ends")
  endif()
endif()
