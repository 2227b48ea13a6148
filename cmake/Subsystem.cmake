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
# A sub-folder with a CMakeLists.txt of its own (src/db/udb under src/db) is
# a library of its own: its sources and tests stay out of the folder above.
#
# The libraries a library may link are the folders it may include:
# src/layers.txt lists them and scripts/check-layers holds the sources to it.
function(qv_subsystem)
  cmake_parse_arguments(QV "" "NAME" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${QV_NAME})
  string(REPLACE "/" "_" id ${QV_NAME})
  string(REGEX REPLACE "/.*" "" top ${QV_NAME})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*.c)
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${src_dir}/*/CMakeLists.txt)
  set(subdirs)
  foreach(l IN LISTS sublists)
    get_filename_component(d ${l} DIRECTORY)
    file(RELATIVE_PATH rel ${src_dir} ${d})
    list(APPEND subdirs ${rel})
    list(FILTER srcs EXCLUDE REGEX "^${d}/")
  endforeach()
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
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    foreach(rel IN LISTS subdirs)
      list(FILTER tests EXCLUDE REGEX "^${test_dir}/${rel}/")
    endforeach()
    if(tests)
      set(test_target test_${id})
      add_executable(${test_target} ${tests})
      target_include_directories(${test_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(${test_target} PRIVATE ${target} GTest::gtest GTest::gtest_main GTest::gmock ${QV_TEST_LIBS})
      target_compile_definitions(${test_target} PRIVATE
        QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${test_target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${id})
      if(NOT TARGET tests_${top})
        add_custom_target(tests_${top})
      endif()
      add_dependencies(tests_${top} ${test_target})
    endif()
  endif()
endfunction()
