# One static library per folder. Sources are picked up by glob so that
# adding a module never means editing a shared list.
#
#   qv_subsystem(NAME kernel DEPS base LIBS Threads::Threads)
#   qv_subsystem(NAME base/text DEPS base/object)
#
# builds qv_<name> from src/<name>/**/*.cpp and, when tests are on,
# test_<name> from tests/<name>/**/*.cpp; a "/" in the name becomes "_"
# (src/base/text is qv_base_text, tested by test_base_text). Every test is
# labelled with its library (base_text), so that `ctest -L '^base_text$'`
# picks one library and `ctest -L '^base(_.*)?$'` a whole folder; the custom
# target tests_<top folder> builds every test program of that folder.
#
# A nested folder with a CMakeLists.txt of its own (src/db/sqlite inside
# src/db) is a library of its own: its sources and tests are left out of its
# parent's.
#
# The libraries a library may link are the folders it may include:
# src/layers.txt lists them and scripts/check-layers holds the sources to it.
function(qv_glob_own out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB_RECURSE subs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/CMakeLists.txt)
  string(REPLACE "${PROJECT_SOURCE_DIR}/tests/" "${PROJECT_SOURCE_DIR}/src/" src_of_dir "${dir}")
  foreach(sub IN LISTS subs)
    get_filename_component(sub_dir ${sub} DIRECTORY)
    if(NOT sub_dir STREQUAL src_of_dir AND sub_dir MATCHES "^${src_of_dir}/")
      file(RELATIVE_PATH rel ${src_of_dir} ${sub_dir})
      list(FILTER all EXCLUDE REGEX "^${dir}/${rel}/")
    endif()
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Where the test drivers go (tests/drivers builds them, test_shell loads them).
set(QV_TEST_DRIVERS_DIR ${PROJECT_BINARY_DIR}/tests/drivers/lib)

# The folders the tests use (tests/testpaths.h), in one small object of their
# own: the test sources themselves then compile the same in every checkout.
function(qv_test_paths)
  if(TARGET qv_test_paths)
    return()
  endif()
  set(out ${PROJECT_BINARY_DIR}/testpaths.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT [=[
extern const char qv_source_dir[] = "@PROJECT_SOURCE_DIR@";
extern const char qv_binary_dir[] = "@PROJECT_BINARY_DIR@";
extern const char qv_test_drivers_dir[] = "@QV_TEST_DRIVERS_DIR@/";
]=] @ONLY)
  add_library(qv_test_paths STATIC ${out})
  # Linked as an object, not from an archive: the linker would take it from
  # one only for slots met before the archive on its command line.
  add_library(qv_test_runtime OBJECT ${PROJECT_SOURCE_DIR}/tests/testruntime.cpp)
endfunction()

# Unity builds: the sources of a target are compiled a few at a time, each
# batch as one object that includes them, so that the headers every file
# parses (the standard library, GoogleTest, the base layer) are parsed once a
# batch instead of once a file. QV_UNITY_BATCH sources go into one object (0
# or 1: each on its own, as an IDE's per-file tooling wants). The batch files
# include the sources by a path relative to themselves, so that they, and
# the compile commands, read the same in every checkout and ccache hits across
# clones. A source with compile options or definitions of its own, or marked
# with the source property QV_NO_UNITY (a file whose file-local names or macros
# cannot share an object), is compiled on its own.
set(QV_UNITY_BATCH 8 CACHE STRING "Sources a target compiles as one object (0 or 1: each on its own)")
# A test program's sources are small beside what they include (GoogleTest,
# the layers under test) and compile unoptimised, so a batch of them costs
# little more than its headers: they go in larger batches.
set(QV_TEST_UNITY_BATCH 32 CACHE STRING "Sources a test program compiles as one object (0 or 1: each on its own)")

# qv_unity(<target> [<batch size>]): the batch size defaults to QV_UNITY_BATCH.
function(qv_unity target)
  set(batch ${QV_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(batch GREATER 1)
    # At the end of the folder, so that the sources and source properties the
    # folder adds after the target count (the values are put in now: a
    # deferred call reads its variables when it runs).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL qv_unity_batches [[${target}]] ${batch})")
  endif()
endfunction()

function(qv_unity_batches target batch)
  get_target_property(srcs ${target} SOURCES)
  set(groups)
  set(rest)
  foreach(src IN LISTS srcs)
    get_source_file_property(opts ${src} COMPILE_OPTIONS)
    get_source_file_property(defs ${src} COMPILE_DEFINITIONS)
    get_source_file_property(skip ${src} QV_NO_UNITY)
    get_source_file_property(generated ${src} GENERATED)
    get_source_file_property(group ${src} QV_UNITY_GROUP)
    if(NOT group)
      set(group "-")
    endif()
    set(in_src OFF)
    set(in_build OFF)
    if(IS_ABSOLUTE "${src}")
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${src}" NORMALIZE in_src)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${src}" NORMALIZE in_build)
    endif()
    if(src MATCHES "\\.cpp$" AND in_src AND NOT in_build AND NOT opts AND NOT defs AND NOT skip
       AND NOT generated)
      if(NOT "${group}" IN_LIST groups)
        list(APPEND groups "${group}")
        set(batchable_${group})
      endif()
      list(APPEND batchable_${group} ${src})
    else()
      list(APPEND rest ${src})
    endif()
  endforeach()
  # Sources marked with the source property QV_UNITY_GROUP share batches only
  # with sources of the same group (headers that cannot meet in one object).
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(units)
  foreach(group IN LISTS groups)
    set(batchable ${batchable_${group}})
    list(LENGTH batchable n)
    if(n LESS 2)
      list(APPEND rest ${batchable})
      continue()
    endif()
    # Sorted, in batches of (nearly) equal size: the same files give the same
    # batches in every checkout.
    list(SORT batchable)
    math(EXPR batches "(${n} + ${batch} - 1) / ${batch}")
    foreach(b RANGE 1 ${batches})
      set(text_${b} "// Generated by the build: these sources compiled as one object.\n")
    endforeach()
    set(i 0)
    foreach(src IN LISTS batchable)
      math(EXPR b "${i} * ${batches} / ${n} + 1")
      file(RELATIVE_PATH rel ${dir} ${src})
      string(APPEND text_${b} "#include \"${rel}\"\n")
      math(EXPR i "${i} + 1")
    endforeach()
    set(prefix ${target})
    if(NOT group STREQUAL "-")
      set(prefix ${target}_${group})
    endif()
    foreach(b RANGE 1 ${batches})
      set(out ${dir}/${prefix}_${b}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "${text_${b}}" @ONLY)
      list(APPEND units ${out})
    endforeach()
  endforeach()
  if(NOT units)
    return()
  endif()
  # gcc takes the included sources for headers and warns of every class in
  # them that uses a type of the file's anonymous namespace; in a source of
  # its own that is as it should be.
  set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set_property(TARGET ${target} PROPERTY SOURCES ${rest} ${units})
endfunction()

function(qv_subsystem)
  # BATCH: the library's unity batch size, where it differs from QV_UNITY_BATCH.
  cmake_parse_arguments(QV "" "NAME;BATCH" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${QV_NAME})
  string(REPLACE "/" "_" id ${QV_NAME})
  string(REGEX REPLACE "/.*" "" top ${QV_NAME})
  qv_glob_own(srcs ${src_dir})
  set(target qv_${id})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set(vis PUBLIC)
    if(QV_BATCH AND QV_UNITY_BATCH GREATER 1)
      qv_unity(${target} ${QV_BATCH})
    else()
      qv_unity(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    set(vis INTERFACE)
  endif()
  foreach(dep IN LISTS QV_DEPS)
    string(REPLACE "/" "_" dep_id ${dep})
    target_link_libraries(${target} ${vis} qv_${dep_id})
  endforeach()
  if(QV_LIBS)
    target_link_libraries(${target} ${vis} ${QV_LIBS})
  endif()

  if(QV_BUILD_TESTS)
    set(test_dir ${PROJECT_SOURCE_DIR}/tests/${QV_NAME})
    qv_glob_own(tests ${test_dir})
    if(tests)
      set(test_target test_${id})
      add_executable(${test_target} ${tests})
      target_include_directories(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      qv_test_paths()
      # The tests' own sources compile without optimisation in the optimised
      # builds: they run once, and optimising their expanded test macros costs
      # twice their compile time; the libraries they test stay as shipped.
      # Tests take locks twice or release them unheld on purpose (the
      # mutexes' own tests, the lock-order checks): the lock analysis holds
      # the libraries, programs and drivers, not the tests that misuse them.
      target_compile_options(${test_target} PRIVATE -include testpaths.h
        $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>
        $<$<BOOL:${QV_THREAD_SAFETY}>:-Wno-thread-safety>)
      target_sources(${test_target} PRIVATE $<TARGET_OBJECTS:qv_test_runtime>)
      target_link_libraries(${test_target} PRIVATE ${target} qv_test_paths GTest::gtest GTest::gtest_main GTest::gmock ${QV_TEST_LIBS})
      # Every test case runs as a process of its own, so a test program
      # starts thousands of times a run: linked position-dependent it has no
      # relative relocations to apply (some 450,000 in the largest) and
      # starts in half the time. The shipped programs stay position-independent.
      target_link_options(${test_target} PRIVATE -no-pie)
      qv_unity(${test_target} ${QV_TEST_UNITY_BATCH})
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${id})
      if(NOT TARGET tests_${top})
        add_custom_target(tests_${top})
      endif()
      add_dependencies(tests_${top} ${test_target})
    endif()
  endif()
endfunction()

# Every target defined under dir and its subfolders.
function(qv_all_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qv_all_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
