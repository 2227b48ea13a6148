/* Our graphic-layout report library, libRepvane4.so: it takes the layout's
 * body and the job data the printer server hands it, asks the server its
 * questions through the callbacks it was given, and writes what it got as a
 * report into its output folder (the file "reports.txt", one block a print).
 *
 * Its configuration is "Repvane4.ini" beside the library, lines KEY=VALUE:
 *   Version      the text GetVersion answers (default 1.0.3.4)
 *   OutputFolder where the reports go (default "printouts" beside the library)
 *   PathName     the reference path it asks (default Doc.Station.Name)
 *   PathContext  the context it asks it in (default 71=1)
 *
 * Which callback setters it exports is chosen when it is built:
 * REPVANE_NO_EX2, REPVANE_NO_EX and REPVANE_NO_PLAIN each leave one out. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define EXPORT __attribute__((visibility("default")))

typedef void (*TClassesCallback)(const char* name, int32_t index, void** result);
typedef void (*TClassifierCallback)(const char* collectionName, int32_t code, void** result);
typedef void (*TValueCallbackEx2)(const char* name, const char* context, char* dest, int32_t size, int32_t* handled);
typedef void (*TValueCallbackEx)(int32_t unused, const char* name, char* dest, int32_t size, int32_t* handled);
typedef void (*TValueCallback)(const char* name, char* dest, int32_t size);

enum { kTextSize = 256, kPathSize = 4096 };

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static TValueCallbackEx2 gValueEx2;
static TValueCallbackEx gValueEx;
static TValueCallback gValue;

struct TConfig {
  char Version[kTextSize];
  char OutputFolder[kPathSize];
  char PathName[kTextSize];
  char PathContext[kTextSize];
};

/* The folder of this library, with a trailing '/'. */
static void OwnFolder(char* folder, size_t size) {
  Dl_info info;
  folder[0] = '\0';
  if (!dladdr((void*)&OwnFolder, &info) || !info.dli_fname) return;
  snprintf(folder, size, "%s", info.dli_fname);
  char* slash = strrchr(folder, '/');
  if (slash) slash[1] = '\0';
  else folder[0] = '\0';
}

static void Trim(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ')) s[--n] = '\0';
}

static void ReadConfig(struct TConfig* c) {
  char folder[kPathSize - 32], path[kPathSize + 32];
  OwnFolder(folder, sizeof folder);
  snprintf(c->Version, sizeof c->Version, "1.0.3.4");
  snprintf(c->OutputFolder, sizeof c->OutputFolder, "%sprintouts", folder);
  snprintf(c->PathName, sizeof c->PathName, "Doc.Station.Name");
  snprintf(c->PathContext, sizeof c->PathContext, "71=1");
  snprintf(path, sizeof path, "%sRepvane4.ini", folder);
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[kPathSize];
  while (fgets(line, sizeof line, f)) {
    Trim(line);
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    const char* v = eq + 1;
    if (strcmp(line, "Version") == 0) snprintf(c->Version, sizeof c->Version, "%s", v);
    else if (strcmp(line, "OutputFolder") == 0) snprintf(c->OutputFolder, sizeof c->OutputFolder, "%s", v);
    else if (strcmp(line, "PathName") == 0) snprintf(c->PathName, sizeof c->PathName, "%s", v);
    else if (strcmp(line, "PathContext") == 0) snprintf(c->PathContext, sizeof c->PathContext, "%s", v);
  }
  fclose(f);
}

/* Asks one value in whichever form was installed; handled -1 for the plain
 * form, which gives none. */
static void Ask(const char* name, const char* context, char* dest, int32_t size, int32_t* handled) {
  *handled = -1;
  if (gValueEx2) gValueEx2(name, context, dest, size, handled);
  else if (gValueEx) gValueEx(0, name, dest, size, handled);
  else if (gValue) gValue(name, dest, size);
}

static void PutHex(FILE* f, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) fprintf(f, "%02x", (unsigned char)bytes[i]);
}

EXPORT void GetVersion(char* buffer, int32_t size) {
  struct TConfig c;
  if (!buffer || size <= 0) return;
  ReadConfig(&c);
  snprintf(buffer, (size_t)size, "%s", c.Version);
}

/* Not called by the printer server. */
EXPORT int32_t ExportGraphMaket(void) { return 0; }

#ifndef REPVANE_NO_EX2
EXPORT void SetCallBacksEx2(TClassesCallback classes, TClassifierCallback classifier, TValueCallbackEx2 value) {
  (void)classes;
  (void)classifier;
  pthread_mutex_lock(&gLock);
  gValueEx2 = value;
  gValueEx = NULL;
  gValue = NULL;
  pthread_mutex_unlock(&gLock);
}
#endif

#ifndef REPVANE_NO_EX
EXPORT void SetCallBacksEx(TClassesCallback classes, TClassifierCallback classifier, TValueCallbackEx value) {
  (void)classes;
  (void)classifier;
  pthread_mutex_lock(&gLock);
  gValueEx2 = NULL;
  gValueEx = value;
  gValue = NULL;
  pthread_mutex_unlock(&gLock);
}
#endif

#ifndef REPVANE_NO_PLAIN
EXPORT void SetCallBacks(TClassesCallback classes, TClassifierCallback classifier, TValueCallback value) {
  (void)classes;
  (void)classifier;
  pthread_mutex_lock(&gLock);
  gValueEx2 = NULL;
  gValueEx = NULL;
  gValue = value;
  pthread_mutex_unlock(&gLock);
}
#endif

EXPORT int32_t PrintMaket(char* layout, int32_t layoutLength, const char* data, int32_t dataLength, int32_t flag,
                          const char* printer, const char* reservePrinter) {
  struct TConfig c;
  char answer[kTextSize], path[kPathSize + 32];
  int32_t handled;
  (void)layout;
  (void)data;
  ReadConfig(&c);
  mkdir(c.OutputFolder, 0755);
  snprintf(path, sizeof path, "%s/reports.txt", c.OutputFolder);
  pthread_mutex_lock(&gLock);
  FILE* f = fopen(path, "a");
  if (!f) {
    pthread_mutex_unlock(&gLock);
    return -1;
  }
  fprintf(f, "printer=%s\nreserve=%s\nflag=%d\nlayout=%d\ndata=%d\n", printer ? printer : "",
          reservePrinter ? reservePrinter : "", (int)flag, (int)layoutLength, (int)dataLength);
  fprintf(f, "form=%s\n", gValueEx2 ? "Ex2" : gValueEx ? "Ex" : gValue ? "plain" : "none");
  static const char* const kNames[] = {"MaketName", "PrintCopies", "RestaurantName"};
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    memset(answer, 0, sizeof answer);
    Ask(kNames[i], "", answer, (int32_t)sizeof answer, &handled);
    fprintf(f, "%s=%s\n", kNames[i], answer);
  }
  /* The copies' bytes, in a buffer of four and in a buffer of one. */
  memset(answer, 0xff, 4);
  Ask("PrintCopies", "", answer, 4, &handled);
  fprintf(f, "copies.bytes=");
  PutHex(f, answer, 4);
  memset(answer, 0xff, 2);
  Ask("PrintCopies", "", answer, 1, &handled);
  fprintf(f, "\ncopies.size1=");
  PutHex(f, answer, 2);
  memset(answer, 0, sizeof answer);
  Ask(c.PathName, c.PathContext, answer, (int32_t)sizeof answer, &handled);
  fprintf(f, "\npath=%s@%s=%s handled=%d\nend\n", c.PathName, c.PathContext, answer, (int)handled);
  fclose(f);
  pthread_mutex_unlock(&gLock);
  return 1;
}
