# Links the floor program of one tool: bench/src/qxbench_floor.c with exactly the shared
# libraries that the built tool needs (its NEEDED entries, all kept) and the tool's own
# binding mode, so that starting it costs what loading the tool costs and nothing more.
# cmake -DTOOL=<built tool> -DOUT=<floor> -DSRC=<floor source> -DCC=<C compiler>
#       -DREADELF=<readelf> -DLIBDIR=<build lib dir> -P QxBenchFloor.cmake
execute_process(COMMAND ${READELF} -d ${TOOL} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${TOOL}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
set(libs "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${entry}")
  # The C library and the loader come with every program.
  if(NOT name MATCHES "^(libc\\.so|ld-linux)")
    list(APPEND libs "-l:${name}")
  endif()
endforeach()
set(bind "")
if(dynamic MATCHES "BIND_NOW" OR dynamic MATCHES "Flags:[^\n]* NOW")
  set(bind "-Wl,-z,now")
endif()
execute_process(
  COMMAND ${CC} -O2 -Wall -Wextra -Werror -o ${OUT} ${SRC} ${bind}
          -Wl,--no-as-needed -L${LIBDIR} "-Wl,-rpath,$ORIGIN/../lib" ${libs}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not link ${OUT}")
endif()
