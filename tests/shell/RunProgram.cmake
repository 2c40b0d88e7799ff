# Runs one program and checks its exit status and what it printed:
#   cmake -DPROGRAM=a;b;c -DSTATUS=N [-DOUTPUT=REGEX] -P RunProgram.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${out}\n${err}")
endif()
if(DEFINED OUTPUT AND NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "no match for '${OUTPUT}' in:\n${out}\n${err}")
endif()
