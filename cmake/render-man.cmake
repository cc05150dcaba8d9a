# Renders a manual page as plain text (no bold, underline or overstrike):
#   cmake -DGROFF=groff -DIN=page.1 -DOUT=page.txt -P render-man.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${IN}
                OUTPUT_FILE ${OUT} ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${OUT})
  message(FATAL_ERROR "groff failed on ${IN} (${status}): ${errors}")
endif()
