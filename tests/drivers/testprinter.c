/* Printer drivers for the printer tests, one source with switches: which
 * entries a library exports (QV_WITH_*), and, read from the environment when
 * a call comes, how it behaves:
 *   QV_TEST_DRIVER_LOG   a file that gets a line "<driver> <call>" per call
 *   QV_TEST_XML_ANSWER   a file whose text answers every "TerminalXMLCall"
 *                        ("<OK/>" without one)
 *   QV_TEST_FLAGS        what "NewGetFlags" answers (default 0)
 *   QV_TEST_BUSY_MS      how long a job keeps the device busy
 *   QV_TEST_FAIL_PRINT   set: "PrintingWithRes" fails
 *   QV_TEST_SWIPE_FILE   a file read as card swipes (QV_WITH_CALLBACKS)
 *   QV_TEST_PARAM_IDS    the parameters (ids separated by commas) whose
 *                        values "InitDevice" asks for and logs (QV_WITH_PARAMS)
 * With QV_WITH_NOSTART "InitDevice" answers 0 (the device did not start) and
 * "QvDrvLastError" says why.
 * With QV_WITH_PROGRAM "ProgramPrinter" logs "program <handle> <parameter>".
 * With QV_WITH_MENU "InitDevice" registers a service menu of two items
 * through the parameters library, "Test report" and "Test text" (which asks
 * for one string); running an item logs "menu <caption> [<params>]".
 * Test-only entries tell what the library saw: the XML requests, the number
 * of flag reads, the last protocol marker and size of a status record. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "devices/drvabi.h"

#ifndef QV_DRIVER_NAME
#define QV_DRIVER_NAME "TestPrn"
#endif

#define EXPORT __attribute__((visibility("default")))

static void Note(const char* text) {
  const char* path = getenv("QV_TEST_DRIVER_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s %s\n", QV_DRIVER_NAME, text);
  fclose(f);
}

static atomic_int gBusy;
static atomic_int gFlagReads;
static atomic_int gLastProtocol = -1;
static atomic_int gLastSize;

EXPORT int32_t TestFlagReads(void) { return atomic_load(&gFlagReads); }
EXPORT int32_t TestLastProtocol(void) { return atomic_load(&gLastProtocol); }
EXPORT int32_t TestLastStatusSize(void) { return atomic_load(&gLastSize); }

#ifdef QV_WITH_PARAMS
#include <dlfcn.h>

/* bytes as hexadecimal digits into out (2 * n + 1 bytes). */
static void HexOf(const uint8_t* bytes, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) sprintf(out + 2 * i, "%02x", bytes[i]);
  out[2 * n] = '\0';
}

/* What the parameters library hands this device for each id of
 * QV_TEST_PARAM_IDS: one line "param <id> <answer> value=<n> text=<hex>
 * blob=<answer> <count> <hex>", the text and the bytes in hexadecimal. */
static void NoteParams(int32_t number) {
  const char* ids = getenv("QV_TEST_PARAM_IDS");
  void* h = dlopen("libPARAMORA.so", RTLD_NOW | RTLD_NOLOAD);
  TQvParamoraGetParamValue get = h ? (TQvParamoraGetParamValue)dlsym(h, "GetParamValue") : NULL;
  TQvParamoraGetParamBlob getBlob = h ? (TQvParamoraGetParamBlob)dlsym(h, "GetParamBlob") : NULL;
  if (h) dlclose(h); /* the program's own reference keeps it loaded */
  if (!ids || !get || !getBlob) {
    Note("params unavailable");
    return;
  }
  char name[64];
  snprintf(name, sizeof name, "lib%s.so", QV_DRIVER_NAME);
  for (const char* p = ids; *p;) {
    const int32_t id = (int32_t)strtol(p, (char**)&p, 10);
    if (*p == ',') ++p;
    char text[QV_PARAM_TEXT_SIZE + 1] = {0};
    int32_t value = -1;
    const int32_t answer = get(name, number, id, &value, text, QV_PARAM_TEXT_SIZE);
    const uint8_t* data = NULL;
    int32_t length = 0;
    const int32_t blob = getBlob(name, number, id, &data, &length);
    static char line[2 * 65536 + 2 * QV_PARAM_TEXT_SIZE + 128];
    char textHex[2 * QV_PARAM_TEXT_SIZE + 1];
    HexOf((const uint8_t*)text, strlen(text), textHex);
    int at = snprintf(line, sizeof line, "param %d %d value=%d text=%s blob=%d %d ", id, answer, value, textHex, blob,
                      length);
    if (blob && data && length > 0 && length <= 65536) HexOf(data, (size_t)length, line + at);
    Note(line);
  }
}
#endif

#ifdef QV_WITH_MENU
#include <dlfcn.h>

static void SetShort(uint8_t* field, size_t capacity, const char* text) {
  size_t n = strlen(text);
  if (n > capacity) n = capacity;
  field[0] = (uint8_t)n;
  memcpy(field + 1, text, n);
}

static void RunMenuItem(TQvDrvMenuRecord* record, const char* params, char* fileName) {
  (void)fileName; /* nothing to print */
  char line[512];
  snprintf(line, sizeof line, "menu %.*s [%s]", record->Caption[0], (const char*)record->Caption + 1,
           params ? params : "");
  Note(line);
}

/* Registers the device's items once per load: a second start of the same
 * device would otherwise list each item twice. */
static void RegisterMenu(int32_t number) {
  static atomic_int registered[64];
  if (number < 0 || number >= 64 || atomic_exchange(&registered[number], 1)) return;
  void* h = dlopen("libPARAMORA.so", RTLD_NOW | RTLD_NOLOAD);
  TQvParamoraGetParamValue get = h ? (TQvParamoraGetParamValue)dlsym(h, "GetParamValue") : NULL;
  if (h) dlclose(h); /* the program's own reference keeps it loaded */
  if (!get) {
    Note("menu unavailable");
    return;
  }
  char name[64];
  snprintf(name, sizeof name, "lib%s.so", QV_DRIVER_NAME);
  static const struct {
    const char* Caption;
    int32_t DialogType;
    const char* DialogCaption;
  } kItems[] = {{"Test report", 0, ""}, {"Test text", 5, "Text to log"}};
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
    TQvDrvMenuRecord record;
    memset(&record, 0, sizeof record);
    record.Size = sizeof record;
    record.Callback = RunMenuItem;
    SetShort(record.Caption, sizeof record.Caption - 1, kItems[i].Caption);
    record.DialogType = kItems[i].DialogType;
    SetShort(record.DialogCaption, sizeof record.DialogCaption - 1, kItems[i].DialogCaption);
    int32_t value = 0;
    char text[128];
    snprintf(text, sizeof text, "menu registered %s: %s", kItems[i].Caption,
             get(name, number, QV_PARAM_REGISTER_MENU, &value, (char*)&record, (int32_t)sizeof record) && record.Handle
                 ? "yes"
                 : "no");
    Note(text);
  }
}
#endif

#ifdef QV_WITH_INITDEVICE
EXPORT int64_t InitDevice(int32_t number, int64_t task) {
  char text[64];
  snprintf(text, sizeof text, "init %d", number);
  Note(text);
#ifdef QV_WITH_PARAMS
  NoteParams(number);
#endif
#ifdef QV_WITH_MENU
  RegisterMenu(number);
#endif
  (void)task;
#ifdef QV_WITH_NOSTART
  return 0;
#else
  return 100 + number;
#endif
}
#endif

#ifdef QV_WITH_NOSTART
EXPORT void QvDrvLastError(int32_t* code, char* text, int32_t size) {
  *code = 5;
  snprintf(text, (size_t)size, "%s", "port /dev/ttyQV9 cannot be opened:\r\nno such device");
}
#endif

#ifdef QV_WITH_INITPRINTER
EXPORT int64_t InitPrinter(int32_t number) {
  char text[64];
  snprintf(text, sizeof text, "initprinter %d", number);
  Note(text);
  return 200 + number;
}
#endif

#ifdef QV_WITH_GETSTATUS
EXPORT void GetStatus(int64_t handle, TQvDrvStatus* status) {
  (void)handle;
  atomic_store(&gLastSize, status->Size);
  /* Only what the caller's size covers is read or written. */
  if (status->Size >= 16) atomic_store(&gLastProtocol, status->Protocol);
  if (status->Size >= 6) status->Busy = (uint8_t)atomic_load(&gBusy);
  if (status->Size >= 5) status->Offline = 0;
}
#endif

#ifdef QV_WITH_PRINTING
EXPORT int32_t PrintingWithRes(int64_t handle, const char* text, int32_t length) {
  (void)handle;
  (void)text;
  char line[64];
  snprintf(line, sizeof line, "print %d", length);
  Note(line);
  const char* busy = getenv("QV_TEST_BUSY_MS");
  if (busy) {
    atomic_store(&gBusy, 1);
    long ms = atol(busy);
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
    atomic_store(&gBusy, 0);
  }
  return getenv("QV_TEST_FAIL_PRINT") ? 0 : 1;
}
#endif

#ifdef QV_WITH_PLAIN_PRINTING
EXPORT void Printing(int64_t handle, const char* text, int32_t length) {
  (void)handle;
  (void)text;
  char line[64];
  snprintf(line, sizeof line, "print %d", length);
  Note(line);
}
#endif

#ifdef QV_WITH_JOBS
/* What a job test looks at: the device held busy by the test, the last
 * document "ExtPrintData" got, the number of cancels. */
static atomic_int gHeldBusy;
static atomic_int gCancels;
static char gLastDoc[65536];

EXPORT void TestSetBusy(int32_t busy) { atomic_store(&gHeldBusy, busy); }
EXPORT int32_t TestCancelCount(void) { return atomic_load(&gCancels); }
EXPORT const char* TestLastDoc(void) { return gLastDoc; }
EXPORT void TestResetJobs(void) {
  atomic_store(&gHeldBusy, 0);
  atomic_store(&gCancels, 0);
  gLastDoc[0] = '\0';
}

EXPORT void GetStatus(int64_t handle, TQvDrvStatus* status) {
  (void)handle;
  atomic_store(&gLastSize, status->Size);
  if (status->Size >= 6) status->Busy = (uint8_t)atomic_load(&gHeldBusy);
  if (status->Size >= 5) status->Offline = 0;
  if (status->Size > 16) snprintf(status->Text, (size_t)(status->Size - 16) < sizeof status->Text ? (size_t)(status->Size - 16) : sizeof status->Text, "%s", "ready");
}

EXPORT int32_t ExtPrintData(int64_t handle, const char* xml) {
  (void)handle;
  snprintf(gLastDoc, sizeof gLastDoc, "%s", xml ? xml : "");
  Note("ext");
  return getenv("QV_TEST_FAIL_PRINT") ? 0 : 1;
}

EXPORT int32_t CancelPrint(int64_t handle) {
  (void)handle;
  atomic_fetch_add(&gCancels, 1);
  Note("cancel");
  return 1;
}
#endif

#ifdef QV_WITH_FISC
EXPORT int32_t FiscDocument(int64_t handle, TQvDrvFiscalRecord* record) {
  (void)record;
  char text[64];
  snprintf(text, sizeof text, "fisc %lld", (long long)handle);
  Note(text);
  return 1;
}
#endif

#ifdef QV_WITH_PROGRAM
EXPORT void ProgramPrinter(int64_t handle, int32_t param) {
  char text[64];
  snprintf(text, sizeof text, "program %lld %d", (long long)handle, param);
  Note(text);
}
#endif

#ifdef QV_WITH_FLAGS
EXPORT uint32_t NewGetFlags(int64_t handle) {
  (void)handle;
  atomic_fetch_add(&gFlagReads, 1);
  const char* flags = getenv("QV_TEST_FLAGS");
  return flags ? (uint32_t)strtoul(flags, NULL, 0) : 0;
}
#endif

#ifdef QV_WITH_DONE
EXPORT void Done(int64_t handle) {
  char text[64];
  snprintf(text, sizeof text, "done %lld", (long long)handle);
  Note(text);
}
#endif

EXPORT void PrintersStarted(int64_t handle) {
  char text[64];
  snprintf(text, sizeof text, "started %lld", (long long)handle);
  Note(text);
}

#ifdef QV_WITH_XML
/* Every request, in order, for the tests to read back. */
static char* gRequests[64];
static atomic_int gRequestCount;
static char gAnswer[65536];

EXPORT void TerminalXMLCall(int32_t number, const char* request, const char** answer) {
  (void)number;
  int i = atomic_load(&gRequestCount);
  if (i < 64) {
    gRequests[i] = strdup(request ? request : "");
    atomic_store(&gRequestCount, i + 1);
  }
  snprintf(gAnswer, sizeof gAnswer, "%s", "<OK/>");
  const char* path = getenv("QV_TEST_XML_ANSWER");
  FILE* f = path ? fopen(path, "r") : NULL;
  if (f) {
    size_t n = fread(gAnswer, 1, sizeof gAnswer - 1, f);
    gAnswer[n] = '\0';
    fclose(f);
  }
  *answer = gAnswer;
}

EXPORT void TerminalXMLAbort(int64_t handle, const char* text) {
  (void)handle;
  (void)text;
}

EXPORT int32_t TestXmlRequestCount(void) { return atomic_load(&gRequestCount); }
EXPORT const char* TestXmlRequest(int32_t index) {
  return index >= 0 && index < atomic_load(&gRequestCount) ? gRequests[index] : NULL;
}
EXPORT void TestXmlReset(void) {
  int n = atomic_exchange(&gRequestCount, 0);
  for (int i = 0; i < n && i < 64; ++i) free(gRequests[i]);
}
/* The recorded requests are the library's: they go with it when the program
 * unloads it, whether or not a test read them back. */
__attribute__((destructor)) static void FreeRecordedXmlRequests(void) { TestXmlReset(); }
#endif

#ifdef QV_WITH_CALLBACKS
/* A card reader behind the callbacks: once "SetCallbacks" came, a thread of
 * the library watches the file named by QV_TEST_SWIPE_FILE; a file there
 * ("<kind> <value> <text>", the text up to the line's end) is one swipe: it
 * is taken away and sent as a device signal through the general callback.
 * The thread ends when the library is unloaded. */
#include <pthread.h>
#include <unistd.h>

static TQvDrvGeneralCallback gGeneral;
static int32_t gNumber;
static pthread_t gReader;
static atomic_int gReaderRuns;
static atomic_int gReaderStop;

static void SendSwipe(const char* path) {
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[300] = "";
  int kind = 0;
  unsigned value = 0;
  if (fscanf(f, "%d %u ", &kind, &value) == 2 && fgets(line, sizeof line, f)) line[strcspn(line, "\r\n")] = 0;
  fclose(f);
  unlink(path);
  /* The device-signal record: size, kind, value, the text as a short string. */
  unsigned char record[268];
  memset(record, 0, sizeof record);
  int32_t size = (int32_t)sizeof record;
  memcpy(record, &size, 4);
  memcpy(record + 4, &kind, 4);
  memcpy(record + 8, &value, 4);
  size_t n = strlen(line) > 255 ? 255 : strlen(line);
  record[12] = (unsigned char)n;
  memcpy(record + 13, line, n);
  Note("swipe");
  gGeneral((void*)&SendSwipe, gNumber, QV_CB_DEVICE_SIGNAL, 0, record);
}

static void* ReadSwipes(void* arg) {
  (void)arg;
  const char* path = getenv("QV_TEST_SWIPE_FILE");
  while (!atomic_load(&gReaderStop)) {
    if (path && access(path, F_OK) == 0) SendSwipe(path);
    struct timespec t = {0, 20 * 1000000L};
    nanosleep(&t, NULL);
  }
  return NULL;
}

EXPORT void SetCallbacks(int32_t number, TQvDrvGeneralCallback general, TQvDrvPropertyCallback property) {
  (void)property;
  Note("callbacks");
  if (atomic_exchange(&gReaderRuns, 1)) return;
  gGeneral = general;
  gNumber = number;
  if (pthread_create(&gReader, NULL, ReadSwipes, NULL) != 0) atomic_store(&gReaderRuns, 0);
}

__attribute__((destructor)) static void StopReader(void) {
  if (!atomic_load(&gReaderRuns)) return;
  atomic_store(&gReaderStop, 1);
  pthread_join(gReader, NULL);
}
#endif
