# check_demonstration(WORK FOLDER WHAT PROGRAM...): types SUBMIT DEMO and
# QUIT into the program (its command, an emulator first where there is one),
# started in FOLDER, and fails unless it ends with status 0 and writes there
# the DEMO.DAT of tests/examples. WORK holds the typed lines and the screen;
# WHAT names the program in the messages. Needs SOURCE_DIR.
function(check_demonstration work folder what)
  file(WRITE "${work}/typed.txt" "SUBMIT DEMO\nQUIT\n")
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${folder}" INPUT_FILE "${work}/typed.txt"
                  OUTPUT_FILE "${work}/screen.txt" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} ended with ${status}")
  endif()
  file(SHA256 "${folder}/DEMO.DAT" made)
  file(SHA256 "${SOURCE_DIR}/tests/examples/DEMO.expected.DAT" wanted)
  if(NOT made STREQUAL wanted)
    message(FATAL_ERROR "DEMO.DAT from ${what} differs from tests/examples/DEMO.expected.DAT")
  endif()
endfunction()
