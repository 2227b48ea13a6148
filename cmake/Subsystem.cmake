# One static library per subsystem. Sources are picked up by glob so that
# adding a module never means editing a shared list.
#
#   qv_subsystem(NAME base DEPS platform LIBS Threads::Threads)
#
# builds qv_<name> from src/<name>/**/*.cpp and, when tests are on,
# test_<name> from tests/<name>/**/*.cpp.
function(qv_subsystem)
  cmake_parse_arguments(QV "" "NAME" "DEPS;LIBS;TEST_LIBS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${QV_NAME})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${src_dir}/*.cpp ${src_dir}/*.c)
  set(target qv_${QV_NAME})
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
    target_link_libraries(${target} ${vis} qv_${dep})
  endforeach()
  if(QV_LIBS)
    target_link_libraries(${target} ${vis} ${QV_LIBS})
  endif()

  if(QV_BUILD_TESTS)
    set(test_dir ${PROJECT_SOURCE_DIR}/tests/${QV_NAME})
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${test_dir}/*.cpp)
    if(tests)
      add_executable(test_${QV_NAME} ${tests})
      target_include_directories(test_${QV_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
      target_link_libraries(test_${QV_NAME} PRIVATE ${target} GTest::gtest GTest::gtest_main GTest::gmock ${QV_TEST_LIBS})
      target_compile_definitions(test_${QV_NAME} PRIVATE
        QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(test_${QV_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
