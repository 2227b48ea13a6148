# One static library per subsystem. Sources are picked up by glob so that
# adding a module never means editing a shared list.
#
#   qv_subsystem(NAME base DEPS platform LIBS Threads::Threads)
#
# builds qv_<name> from src/<name>/**/*.cpp and, when tests are on,
# test_<name> from tests/<name>/**/*.cpp. A nested name ("db/udb") gives
# qv_db_udb and test_db_udb; a folder with a CMakeLists.txt of its own is
# its own library and is left out of the folders above it.
function(qv_subsystem)
  cmake_parse_arguments(QV "" "NAME" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${QV_NAME})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*.c)
  string(REPLACE "/" "_" id ${QV_NAME})
  # Sub-folders that are libraries of their own.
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
    string(REPLACE "/" "_" dep ${dep})
    target_link_libraries(${target} ${vis} qv_${dep})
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
      add_executable(test_${id} ${tests})
      target_include_directories(test_${id} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(test_${id} PRIVATE ${target} GTest::gtest GTest::gtest_main GTest::gmock ${QV_TEST_LIBS})
      target_compile_definitions(test_${id} PRIVATE
        QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(test_${id} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
