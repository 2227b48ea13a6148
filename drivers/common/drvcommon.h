/* What our driver libraries share, included once by each library's source:
 * the last error per thread ("QvDrvLastError"), the library's own file name
 * and folder, and its parameters through the parameters library the program
 * loaded. */
#pragma once
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "devices/drvabi.h"

#define EXPORT __attribute__((visibility("default")))

static __thread int32_t tErrorCode;
static __thread char tErrorText[256];

static void SetError(int32_t code, const char* text) {
  tErrorCode = code;
  snprintf(tErrorText, sizeof tErrorText, "%s", text);
}

EXPORT void QvDrvLastError(int32_t* code, char* text, int32_t size) {
  if (code) *code = tErrorCode;
  if (text && size > 0) {
    size_t n = strnlen(tErrorText, sizeof tErrorText);
    if (n > (size_t)size) n = (size_t)size;
    memcpy(text, tErrorText, n);
    if (n < (size_t)size) text[n] = '\0';
  }
}

/* The parameters library the program loaded, when it did. */
static TQvParamoraGetParamValue ParamSource(void) {
  void* h = dlopen("libPARAMORA.so", RTLD_NOW | RTLD_NOLOAD);
  if (!h) return NULL;
  TQvParamoraGetParamValue f = (TQvParamoraGetParamValue)dlsym(h, "GetParamValue");
  dlclose(h); /* the program's own reference keeps it loaded */
  return f;
}

/* This library's file name: the name its devices ask for their parameters by. */
static const char* OwnName(void) {
  Dl_info info;
  if (!dladdr((void*)&QvDrvLastError, &info) || !info.dli_fname) return "";
  const char* slash = strrchr(info.dli_fname, '/');
  return slash ? slash + 1 : info.dli_fname;
}

/* Parameter id of device number into text (size bytes, always terminated)
 * and value; 0 when there is none. */
static int Param(int32_t number, int32_t id, int32_t* value, char* text, size_t size) {
  TQvParamoraGetParamValue get = ParamSource();
  if (!get || size < 2) return 0;
  memset(text, 0, size);
  /* One byte stays for the terminator the rule may leave out. */
  return get(OwnName(), number, id, value, text, (int32_t)(size - 1));
}

/* The folder of printouts: the one the program names (the station's data
 * folder), else "printouts" beside this library. */
static void PrintoutFolder(char* folder, size_t size) {
  const char* named = getenv(QV_PRINTOUT_FOLDER_ENV);
  if (named && named[0] == '/') {
    snprintf(folder, size, "%s", named);
    return;
  }
  Dl_info info;
  const char* path = dladdr((void*)&QvDrvLastError, &info) && info.dli_fname ? info.dli_fname : "";
  const char* slash = strrchr(path, '/');
  int n = slash ? (int)(slash - path) : 1;
  snprintf(folder, size, "%.*s/printouts", n, slash ? path : ".");
}

/* A status answer is made in a whole record: StatusCopy copies the caller's
 * record (at most its Size) into s and answers how many bytes go back (0:
 * too small to answer); a missing device is a failure. */
static size_t StatusCopy(const TQvDrvStatus* status, TQvDrvStatus* s) {
  if (!status || status->Size <= 4) return 0;
  size_t size = status->Size < QV_DRV_STATUS_SIZE ? (size_t)status->Size : QV_DRV_STATUS_SIZE;
  memset(s, 0, sizeof *s);
  memcpy(s, status, size);
  return size;
}

static void NoSuchDevice(TQvDrvStatus* s, const char* kind) {
  s->Offline = 1;
  s->Failure = 1;
  snprintf(s->Text, sizeof s->Text, "%s: no such device", kind);
}
