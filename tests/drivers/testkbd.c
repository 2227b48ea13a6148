/* A keyboard library for the tests: it writes every call to the file named
 * by QV_TEST_DRIVER_LOG; InitDevice answers the value of QV_TEST_KBD_INIT
 * (default 0; 255 is a failure); SetVirtualCode answers the key. */
#include <stdio.h>
#include <stdlib.h>

#include "devices/drvabi.h"

#define EXPORT __attribute__((visibility("default")))

static FILE* Log(void) {
  const char* path = getenv("QV_TEST_DRIVER_LOG");
  return path ? fopen(path, "a") : NULL;
}

EXPORT int64_t InitDevice(int32_t number, int64_t task) {
  FILE* f = Log();
  if (f) {
    fprintf(f, "TestKbd init %d %lld\n", number, (long long)task);
    fclose(f);
  }
  const char* r = getenv("QV_TEST_KBD_INIT");
  return r ? (int64_t)atoi(r) : 0;
}

EXPORT int32_t SetVirtualCode(int32_t device, int32_t key, int32_t table, int32_t code, int32_t kind,
                              int32_t level) {
  FILE* f = Log();
  if (!f) return 0;
  fprintf(f, "TestKbd code %d %d %d %d %d %d\n", device, key, table, code, kind, level);
  fclose(f);
  return key;
}

__attribute__((destructor)) static void Unloaded(void) {
  FILE* f = Log();
  if (!f) return;
  fputs("TestKbd unload\n", f);
  fclose(f);
}
