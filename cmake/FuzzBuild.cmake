# The fuzz build (QV_BUILD_FUZZ) compiles two kinds of target. The fuzz
# targets and every library they link carry the fuzzer's coverage and the
# address and undefined-behaviour sanitizers, unoptimised (CMakeLists.txt says
# why), with the configuration's debug info. Every
# other target (the programs, the drivers, the benchmarks, the libraries no
# fuzz target links) is there only for clang's checks, the thread-safety
# analysis above all: it compiles without instrumentation at -O0 -g0, which
# costs little more than a syntax-only pass and, unlike one, is cached by
# ccache. Each is still compiled and linked whole (against the instrumented
# libraries, so every link carries the sanitizers' run-time libraries).
#
#   qv_fuzz_flags()   at the end of the top-level list (the fuzz targets are
#                     the programs of tests/fuzz)

# The targets of this project that target links, itself included.
function(qv_link_closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(p IN LISTS props)
      get_target_property(libs ${t} ${p})
      if(libs)
        foreach(l IN LISTS libs)
          # Link items may be generator expressions ($<LINK_ONLY:...>).
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
          list(APPEND todo ${l})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(qv_fuzz_flags)
  qv_all_targets(${PROJECT_SOURCE_DIR}/tests/fuzz fuzz_dir)
  set(fuzzers)
  foreach(t IN LISTS fuzz_dir)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND fuzzers ${t})
    endif()
  endforeach()
  qv_link_closure(instrumented ${fuzzers})
  qv_all_targets(${PROJECT_SOURCE_DIR} all)
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(NOT t IN_LIST instrumented)
      # The instrumented targets keep the folder-wide options as they are (and
      # so the compile commands, and the cache's keys, of earlier builds).
      get_target_property(opts ${t} COMPILE_OPTIONS)
      list(REMOVE_ITEM opts ${QV_FUZZ_COMPILE_FLAGS})
      # After the configuration's own -O and -g, so these win.
      list(APPEND opts -O0 -g0)
      set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS ${opts})
    endif()
  endforeach()
endfunction()
