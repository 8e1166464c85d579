# Runs chmcmd on the help project in WORK_DIR (chmcmd writes the compiled file into its working
# folder) and moves the result to OUTPUT. chmcmd reports a link to a missing file only as a
# warning and still succeeds; here any warning or error fails the build.
#
# cmake -DCHMCMD=... -DPROJECT=.../quarvel.hhp -DWORK_DIR=... -DOUTPUT=.../quarvel.chm -P compile_help.cmake
foreach(variable CHMCMD PROJECT WORK_DIR OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "compile_help.cmake: ${variable} is not set")
  endif()
endforeach()

set(compiled ${WORK_DIR}/quarvel.chm)
file(REMOVE ${compiled})
execute_process(COMMAND ${CHMCMD} ${PROJECT}
  WORKING_DIRECTORY ${WORK_DIR}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
string(REPLACE ";" "," output "${output}")  # the problems become a list
string(REGEX MATCHALL "(Warning|Error|Fatal)[^\n]*" problems "${output}")
if(NOT result EQUAL 0 OR NOT EXISTS ${compiled} OR problems)
  list(JOIN problems "\n" problems)
  message(FATAL_ERROR "chmcmd could not compile ${PROJECT} (exit code ${result}):\n${problems}")
endif()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
file(RENAME ${compiled} ${OUTPUT})
