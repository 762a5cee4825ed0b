# Makes the release archive for Windows, a zip of one folder:
#   pellucida/            the programs, beside the example data and DEMO.CMD,
#                         so that SUBMIT DEMO works in the folder the program
#                         starts in; the README for Windows (how to start the
#                         program and the tools there), the license, the
#                         user's guide with its pictures, its design choices
#                         and the examples' notes.
# cmake -DBINARY_DIR=... -DSOURCE_DIR=... -DPROGRAMS=a|b|c -DARCHIVE=... [-DSTRIP=...] -P windows-dist.cmake
foreach(variable IN ITEMS BINARY_DIR SOURCE_DIR PROGRAMS ARCHIVE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "windows-dist.cmake needs -D${variable}=...")
  endif()
endforeach()

get_filename_component(dist_work "${ARCHIVE}" DIRECTORY)
set(dist_work "${dist_work}/windows-dist-stage")
set(dist_stage "${dist_work}/pellucida")
file(REMOVE_RECURSE "${dist_work}")
file(MAKE_DIRECTORY "${dist_stage}")

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  file(COPY "${BINARY_DIR}/${program}.exe" DESTINATION "${dist_stage}")
  # The tested programs, without their debugging information.
  if(STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug "${dist_stage}/${program}.exe" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${program}.exe")
    endif()
  endif()
endforeach()

file(GLOB examples "${SOURCE_DIR}/examples/*.SYS" "${SOURCE_DIR}/examples/*.csv" "${SOURCE_DIR}/examples/*.CMD")
file(COPY ${examples} DESTINATION "${dist_stage}")
file(COPY "${SOURCE_DIR}/LICENSE" "${SOURCE_DIR}/docs/user-guide.md" "${SOURCE_DIR}/docs/design-choices.md"
     DESTINATION "${dist_stage}")
# The README of the source tree tells how to build on Linux; the archive's
# tells how to start the programs on Windows.
configure_file("${SOURCE_DIR}/docs/README-windows.md" "${dist_stage}/README.md" COPYONLY)
configure_file("${SOURCE_DIR}/examples/README.md" "${dist_stage}/EXAMPLES.md" COPYONLY)
if(IS_DIRECTORY "${SOURCE_DIR}/docs/images")
  file(COPY "${SOURCE_DIR}/docs/images" DESTINATION "${dist_stage}")
endif()

# The guide's links, made for the folders of the source tree, point into
# the one folder of the archive.
foreach(document IN ITEMS user-guide.md README.md EXAMPLES.md)
  file(READ "${dist_stage}/${document}" text)
  string(REPLACE "](../README.md)" "](README.md)" text "${text}")
  string(REPLACE "](../examples/README.md)" "](EXAMPLES.md)" text "${text}")
  string(REPLACE "](examples/README.md)" "](EXAMPLES.md)" text "${text}")
  string(REPLACE "](docs/user-guide.md)" "](user-guide.md)" text "${text}")
  string(REPLACE "](docs/design-choices.md)" "](design-choices.md)" text "${text}")
  file(WRITE "${dist_stage}/${document}" "${text}")
endforeach()

file(REMOVE "${ARCHIVE}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ARCHIVE}" --format=zip pellucida
                WORKING_DIRECTORY "${dist_work}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${dist_work}")
message(STATUS "Made ${ARCHIVE}")
