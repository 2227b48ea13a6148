/* A device driver library for the tests: it writes every call it receives
 * as a line to the file named by QV_TEST_DRIVER_LOG, keeps drawer states
 * (opened by OpenDrawer, set by TestSetDrawer), and notes its unloading.
 * While QV_TEST_DRIVER_NO_START names the library (among others), its
 * "InitDevice" answers 0 (the device did not start) and "QvDrvLastError"
 * says why. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devices/drvabi.h"

#ifndef QV_DRIVER_NAME
#define QV_DRIVER_NAME "TestDrawer"
#endif

#define EXPORT __attribute__((visibility("default")))

static int32_t gOpen[64];
static int32_t gPolls;

/* One line "<driver> <text>" in the log. */
static void Note(const char* text) {
  const char* path = getenv("QV_TEST_DRIVER_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s %s\n", QV_DRIVER_NAME, text);
  fclose(f);
}

EXPORT int64_t InitDevice(int32_t number, int64_t task) {
  char text[64];
  snprintf(text, sizeof text, "init %d %lld", number, (long long)task);
  Note(text);
  const char* noStart = getenv("QV_TEST_DRIVER_NO_START");
  return noStart && strstr(noStart, QV_DRIVER_NAME) ? 0 : 7;
}

EXPORT void QvDrvLastError(int32_t* code, char* text, int32_t size) {
  *code = 5;
  snprintf(text, (size_t)size, "%s", "port /dev/ttyQV7 cannot be opened:\r\nno such device");
}

EXPORT int32_t OpenDrawer(int32_t number) {
  if (number < 0 || number >= 64) return -1;
  if (getenv("QV_TEST_DRIVER_NO_PRIVILEGE")) return QV_DRV_NO_PRIVILEGE;
  gOpen[number] = 1;
  char text[32];
  snprintf(text, sizeof text, "open %d", number);
  Note(text);
  return QV_DRV_OK;
}

EXPORT int32_t IsDrawerOpened(int32_t number) {
  ++gPolls;
  return number >= 0 && number < 64 ? gOpen[number] : 0;
}

/* For the tests only: the drawer's state and the number of polls so far. */
EXPORT void TestSetDrawer(int32_t number, int32_t open) {
  if (number >= 0 && number < 64) gOpen[number] = open;
}
EXPORT int32_t TestDrawerPolls(void) { return gPolls; }

__attribute__((destructor)) static void Unloaded(void) { Note("unload"); }
