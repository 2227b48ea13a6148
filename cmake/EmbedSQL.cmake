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

# Any files, named after their path below BASE with PREFIX in front
# (upper-cased): the web resources "HTTP-ROOT/WEBGUI/INDEX.HTM". With
# INCLUDES, the folder of the parts that web pages include (their include
# line expanded at build time, EmbedSQLGen.cmake); the parts themselves are
# not resources.
#
#   qv_embed_files(TARGET qv_x FUNCTION RegisterX PREFIX "X" BASE dir FILES dir/a/b.htm [INCLUDES parts])
function(qv_embed_files)
  cmake_parse_arguments(E "" "TARGET;FUNCTION;PREFIX;BASE;INCLUDES" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_FUNCTION}.cpp)
  # The list travels joined by "|": a ";" would split the command.
  string(REPLACE ";" "|" files "${E_FILES}")
  set(parts "")
  if(E_INCLUDES)
    file(GLOB parts CONFIGURE_DEPENDS ${E_INCLUDES}/*)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${E_FUNCTION} -DPREFIX=${E_PREFIX} -DBASE=${E_BASE}
            -DINCLUDES=${E_INCLUDES} "-DFILES=${files}" -P ${QV_EMBED_SQL_SCRIPT} VERBATIM
    DEPENDS ${E_FILES} ${parts} ${QV_EMBED_SQL_SCRIPT}
    COMMENT "Embedding resource files for ${E_FUNCTION}")
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
