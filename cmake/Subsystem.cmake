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
endfunction()

function(qv_subsystem)
  cmake_parse_arguments(QV "" "NAME" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${QV_NAME})
  string(REPLACE "/" "_" id ${QV_NAME})
  string(REGEX REPLACE "/.*" "" top ${QV_NAME})
  qv_glob_own(srcs ${src_dir})
  set(target qv_${id})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set(vis PUBLIC)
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
      target_compile_options(${test_target} PRIVATE -include testpaths.h
        $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>)
      target_link_libraries(${test_target} PRIVATE ${target} qv_test_paths GTest::gtest GTest::gtest_main GTest::gmock ${QV_TEST_LIBS})
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${id})
      if(NOT TARGET tests_${top})
        add_custom_target(tests_${top})
      endif()
      add_dependencies(tests_${top} ${test_target})
    endif()
  endif()
endfunction()
