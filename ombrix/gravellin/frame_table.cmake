# Puts the table of a program's frames that its stack traces read into the
# program's own file (see platform/debuginfo/frame_table.h):
#
#   cmake -DTOOL=trace_table_tool -DOBJCOPY=objcopy -DPROGRAM=path -P frame_table.cmake
#
# Where the table cannot be made or put in, the program stays as linked and
# its traces read its debug information itself: slower, never wrong. A
# warning says so; the build goes on.
set(section .debug_pcframes)
set(table "${PROGRAM}.frames")
execute_process(COMMAND "${TOOL}" "${PROGRAM}" "${table}"
                RESULT_VARIABLE made ERROR_VARIABLE why)
if(made EQUAL 0)
  execute_process(COMMAND "${OBJCOPY}" --remove-section=${section}
                          --add-section=${section}=${table} "${PROGRAM}"
                  RESULT_VARIABLE added ERROR_VARIABLE why)
endif()
file(REMOVE "${table}")
if(NOT made EQUAL 0 OR NOT added EQUAL 0)
  message(WARNING "${PROGRAM}: no table of frames put in (${why}); "
                  "its stack traces read its debug information instead")
endif()
