# The release archive for Windows, as a user unpacks it: every program is
# there with the example data, DEMO.CMD and the guide, and the program runs
# the demonstration in the unpacked folder, writing the expected DEMO.DAT.
# cmake -DBINARY_DIR=... -DSOURCE_DIR=... -DPROGRAMS=a|b|c -DEMULATOR=x|y -P check-windows-dist.cmake
set(work "${BINARY_DIR}/windows-dist-check")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/unpacked")
set(ARCHIVE "${work}/pellucida-windows.zip")
include("${CMAKE_CURRENT_LIST_DIR}/windows-dist.cmake")

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${work}/unpacked"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the archive does not unpack")
endif()
set(folder "${work}/unpacked/pellucida")
string(REPLACE "|" ";" programs "${PROGRAMS}")
set(expected DEMO.CMD INFERT.SYS INFERT.csv BDENDO.SYS BDENDO.csv BDENDO11.SYS BDENDO11.csv user-guide.md design-choices.md EXAMPLES.md
             README.md LICENSE pellucida.exe csv2sys.exe sys2csv.exe)
foreach(program IN LISTS programs)
  list(APPEND expected "${program}.exe")
endforeach()
list(REMOVE_DUPLICATES expected)
foreach(name IN LISTS expected)
  if(NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "the archive lacks pellucida/${name}")
  endif()
endforeach()
file(READ "${folder}/user-guide.md" guide)
if(NOT guide MATCHES "\n##+ [^\n]*Windows")
  message(FATAL_ERROR "the guide in the archive has no section on Windows")
endif()
# The README is the one for Windows: it starts pellucida.exe and the tools,
# and builds nothing; its links point into the folder.
file(READ "${folder}/README.md" readme)
foreach(needed IN ITEMS "# PELLUCIDA for Windows" "pellucida.exe" "csv2sys.exe" "fit2csv.exe" "forestplot.exe"
                        "](user-guide.md)" "](EXAMPLES.md)")
  string(FIND "${readme}" "${needed}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the archive's README.md lacks \"${needed}\"")
  endif()
endforeach()
foreach(linux IN ITEMS "make run" "make test" "](examples/" "](docs/" "](../")
  string(FIND "${readme}" "${linux}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the archive's README.md has \"${linux}\", which is for the source tree")
  endif()
endforeach()

# The demonstration, typed into the unpacked program as a user would.
file(WRITE "${work}/typed.txt" "SUBMIT DEMO\nQUIT\n")
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} "${folder}/pellucida.exe" WORKING_DIRECTORY "${folder}"
                INPUT_FILE "${work}/typed.txt" OUTPUT_FILE "${work}/screen.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pellucida.exe from the archive ended with ${status}")
endif()
file(SHA256 "${folder}/DEMO.DAT" made)
file(SHA256 "${SOURCE_DIR}/tests/examples/DEMO.expected.DAT" wanted)
if(NOT made STREQUAL wanted)
  message(FATAL_ERROR "DEMO.DAT from the archive's program differs from tests/examples/DEMO.expected.DAT")
endif()
file(REMOVE_RECURSE "${work}")
message(STATUS "The archive holds ${expected}, and its program runs the demonstration")
