# Runs PROGRAM (a list: the emulator, the program, its arguments) and passes only when it exits 0
# AND prints a line matching SUMMARY. Under Wine a program that could not start at all may still
# exit 0, silently, so the exit status alone proves nothing.
cmake_policy(VERSION 3.20)
list(FILTER PROGRAM EXCLUDE REGEX "^$")
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE result OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
message("${output}${errors}")
string(REGEX REPLACE "\r" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(summary_seen FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "${SUMMARY}")
    set(summary_seen TRUE)
  endif()
endforeach()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "exit status ${result}")
endif()
if(NOT summary_seen)
  message(FATAL_ERROR "no line matching '${SUMMARY}' in the output")
endif()
