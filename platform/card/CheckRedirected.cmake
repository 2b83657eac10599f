# Fails the build when the renamed OpenR2 archive still references a system call it should reach through the
# in-memory channel device. Run with -DNM=... -DARCHIVE=... -DCALLS=open;close;...
execute_process(COMMAND ${NM} ${ARCHIVE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
foreach(call IN LISTS CALLS)
  if(symbols MATCHES "[ \t]U ${call}\n")
    message(FATAL_ERROR "${ARCHIVE} still calls ${call}() directly")
  endif()
  if(NOT symbols MATCHES "[ \t]U kelthar_card_${call}\n")
    message(FATAL_ERROR "${ARCHIVE} does not reach kelthar_card_${call}()")
  endif()
endforeach()
