// A database-check library for the tests: a fault when the environment
// variable QV_TEST_DBCHECK_FAULT names one, else sound.
#include <cstdint>
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) int32_t CheckDatabaseByHandle(void* handle, const char*, int32_t* index,
                                                                     const char** message, const char** sql) {
  const char* fault = std::getenv("QV_TEST_DBCHECK_FAULT");
  if (!handle) fault = "no connection";
  if (!fault) {
    *index = 0;
    *message = "";
    *sql = "";
    return 0;
  }
  *index = 3;
  *message = fault;
  *sql = "SELECT 1";
  return 7;
}

__attribute__((visibility("default"))) int32_t DONEDLL() { return 0; }
}
