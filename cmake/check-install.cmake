# make install as a user runs it, into a folder of the build: the programs,
# the manual pages, the guide and the example data land where the guide
# says, and the installed program runs the installed demonstration in a copy
# of the examples, writing the expected DEMO.DAT.
# cmake -DBINARY_DIR=... -DSOURCE_DIR=... -DPROGRAMS=a|b|c -P check-install.cmake
foreach(variable IN ITEMS BINARY_DIR SOURCE_DIR PROGRAMS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check-install.cmake needs -D${variable}=...")
  endif()
endforeach()
set(work "${BINARY_DIR}/install-check")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --install failed")
endif()

set(expected share/doc/pellucida/LICENSE share/doc/pellucida/README.md share/doc/pellucida/user-guide.md
             share/doc/pellucida/design-choices.md share/doc/pellucida/images/demo-forestplot.svg)
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  list(APPEND expected "bin/${program}" "share/man/man1/${program}.1")
endforeach()
set(examples INFERT.SYS INFERT.csv BDENDO.SYS BDENDO.csv DEMO.CMD README.md)
foreach(name IN LISTS examples)
  list(APPEND expected "share/doc/pellucida/examples/${name}")
endforeach()
foreach(name IN LISTS expected)
  if(NOT EXISTS "${prefix}/${name}")
    message(FATAL_ERROR "make install puts no ${name} in the prefix")
  endif()
endforeach()
file(READ "${prefix}/share/doc/pellucida/user-guide.md" guide)
string(FIND "${guide}" "share/doc/pellucida/examples" said)
if(said EQUAL -1)
  message(FATAL_ERROR "the installed guide does not say where the examples are")
endif()

# The demonstration as the guide tells a user to run it: in a copy of the
# installed examples.
file(COPY "${prefix}/share/doc/pellucida/examples/" DESTINATION "${work}/demo")
include("${CMAKE_CURRENT_LIST_DIR}/check-demonstration.cmake")
check_demonstration("${work}" "${work}/demo" "the installed pellucida" "${prefix}/bin/pellucida")
file(REMOVE_RECURSE "${work}")
message(STATUS "make install puts ${expected} in place, and the installed program runs the demonstration")
