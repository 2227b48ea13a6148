#pragma once
// The folders of the checkout and of the build, for tests that read sample
// files or start the built programs. They live in one generated object
// (testpaths.cpp in the build folder), not in compile flags, so that no
// test object depends on where the checkout is and a clone elsewhere on the
// machine reuses the compiler cache. Every test source gets this header
// ahead of its own includes.
extern const char qv_source_dir[];       // the checkout, no trailing "/"
extern const char qv_binary_dir[];       // the build folder, no trailing "/"
extern const char qv_test_drivers_dir[]; // the test drivers, with a trailing "/"
#define QV_SOURCE_DIR qv_source_dir
#define QV_BINARY_DIR qv_binary_dir
#define QV_TEST_DRIVERS_DIR qv_test_drivers_dir
