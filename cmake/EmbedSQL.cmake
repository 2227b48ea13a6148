# SQL texts compiled into a target as raw-data resources "SQL_<NAME>" (the
# file name without extension, upper-cased), byte for byte: no newline or
# encoding conversion.
#
#   qv_embed_sql(TARGET test_db FUNCTION RegisterTestSQL FILES a.sql b.sql)
#
# generates `void qv::RegisterTestSQL()`, which registers them; the module
# init of the target's owner calls it.
set(QV_EMBED_SQL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedSQLGen.cmake)

function(qv_embed_sql)
  cmake_parse_arguments(E "" "TARGET;FUNCTION" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${E_FUNCTION} "-DFILES=${E_FILES}" -P ${QV_EMBED_SQL_SCRIPT}
    DEPENDS ${E_FILES} ${QV_EMBED_SQL_SCRIPT}
    COMMENT "Embedding SQL texts for ${E_FUNCTION}")
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
