# Runs the catalogue's generator into a scratch tree and compares every text
# it writes with the checked-in one, byte for byte.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/src/db/sqlrefs/sql ${OUT}/docs)
execute_process(COMMAND ${GEN} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qv_catgen failed (${rc})")
endif()
foreach(f src/db/sqlrefs/sql/refsBase.sql src/db/sqlrefs/sql/localDB.sql docs/catalogue-tables.md)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SRC}/${f} ${OUT}/${f} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${f} differs from what the table declarations give: run qv_catgen ${SRC} and commit")
  endif()
endforeach()
