/* libFiscSim.so: a fiscal register simulator (device class 1200).
 *
 * It keeps a register's counters (document and check numbers, shift, shift
 * open, sales sum) in a state file and prints every document on a tape
 * file, both in the folder of printouts (as the file printer's):
 *
 *   HostName (request -1)  the tape file, a plain name (default
 *                          "fiscsim_<number + 1>.tape"); the state file is
 *                          the tape's name with ".state" added
 *   parameter 1            the capability flags (decimal or 0x hexadecimal)
 *   parameter 2            document types the register refuses, separated
 *                          by commas (-1: the identifier request, "*": all)
 *   parameter 3            the driver error text of a refused document
 *
 * Texts use the print engine's code scheme: ESC and a code byte; codes from
 * "P" on carry a parameter up to ESC ";". On the tape ESC "Q" blocks print as
 * "[BARCODE ...]" and every other code (the unfiscal marker ESC "7" among
 * them) prints nothing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/drvcommon.h"

enum { kMaxDevices = 16, kEsc = 27 };
/* Unfiscal, receipt, delete check, shift closing, cash in/out, X report,
 * special report, next document number, collect all cash, unfiscal printing
 * in receipt, receipt copy, return, text open shift, get fiscal data. */
#define DEFAULT_FLAGS ((uint32_t)(0xFFu | (1u << 10) | (1u << 11) | (1u << 14) | (1u << 15) | (1u << 22) | (1u << 27)))

enum {
  opUnfiscal = 0, opReceipt = 1, opDeleteCheck = 2, opCloseShift = 3, opNextDocNumber = 7, opReceiptCopy = 14,
  opReturn = 15, opDeleteReturn = 16, opGetFiscalData = 27
};

/* ---- devices ------------------------------------------------------------------------------ */
typedef struct {
  int Used;
  int32_t Number;
  char Tape[256];
  uint32_t Flags;
  char FailTypes[256];
  char FailText[256];
  /* the counters */
  int32_t DocNumber, CheckNumber, Shift;
  int ShiftOpen;
  int64_t Sales;
  char ExternalID[64];
  char* ResultText; /* kept until the next document */
  pthread_mutex_t Lock;
} TDevice;

static TDevice gDevices[kMaxDevices];
static pthread_once_t gOnce = PTHREAD_ONCE_INIT;

static void InitLocks(void) {
  for (int i = 0; i < kMaxDevices; ++i) pthread_mutex_init(&gDevices[i].Lock, NULL);
}

static TDevice* Device(int64_t handle) {
  if (handle < 1 || handle > kMaxDevices) return NULL;
  TDevice* d = &gDevices[handle - 1];
  return d->Used ? d : NULL;
}

/* A file of the folder of printouts; a name with a folder
 * or one that begins with "." gives none. */
static int FilePath(const char* name, const char* suffix, char* path, size_t size) {
  if (!name[0] || name[0] == '.' || strchr(name, '/') || strchr(name, '\\')) return 0;
  char folder[4096];
  PrintoutFolder(folder, sizeof folder);
  if (mkdir(folder, 0755) != 0 && errno != EEXIST) return 0;
  return snprintf(path, size, "%s/%s%s", folder, name, suffix) < (int)size;
}

static void LoadState(TDevice* d) {
  d->DocNumber = d->CheckNumber = 0;
  d->Shift = 1;
  d->ShiftOpen = 0;
  d->Sales = 0;
  d->ExternalID[0] = '\0';
  char path[4400];
  if (!FilePath(d->Tape, ".state", path, sizeof path)) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    long long v = 0;
    char key[32];
    if (sscanf(line, "%31[^=]=%lld", key, &v) != 2) continue;
    if (!strcmp(key, "DocNumber")) d->DocNumber = (int32_t)v;
    else if (!strcmp(key, "CheckNumber")) d->CheckNumber = (int32_t)v;
    else if (!strcmp(key, "Shift")) d->Shift = (int32_t)v;
    else if (!strcmp(key, "ShiftOpen")) d->ShiftOpen = v != 0;
    else if (!strcmp(key, "Sales")) d->Sales = (int64_t)v;
  }
  fclose(f);
  if (d->DocNumber > 0) snprintf(d->ExternalID, sizeof d->ExternalID, "SIM%d-%04d-%06d", d->Number + 1, d->Shift, d->DocNumber);
}

/* Written whole beside and renamed over the old one: a crash leaves one or the other. */
static int SaveState(const TDevice* d) {
  char path[4400], temp[4410];
  if (!FilePath(d->Tape, ".state", path, sizeof path)) return 0;
  snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE* f = fopen(temp, "w");
  if (!f) return 0;
  fprintf(f, "DocNumber=%d\nCheckNumber=%d\nShift=%d\nShiftOpen=%d\nSales=%" PRId64 "\n", d->DocNumber,
          d->CheckNumber, d->Shift, d->ShiftOpen, d->Sales);
  int ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  ok = fclose(f) == 0 && ok;
  return ok && rename(temp, path) == 0;
}

/* The text as the tape shows it (see the top). */
static void PutText(FILE* f, const char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    unsigned char b = (unsigned char)text[i];
    if (b != kEsc) {
      fputc(b, f);
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    unsigned char code = (unsigned char)text[i + 1];
    i += 2;
    if (code < 'P') continue;
    size_t start = i;
    while (i < length && (unsigned char)text[i] != kEsc) ++i;
    if (code == 'Q') fprintf(f, "[BARCODE %.*s]", (int)(i - start), text + start);
    i += 2;
  }
}

static FILE* OpenTape(const TDevice* d) {
  char path[4400];
  if (!FilePath(d->Tape, "", path, sizeof path)) return NULL;
  return fopen(path, "a");
}

static int Refused(const TDevice* d, int32_t type) {
  if (!strcmp(d->FailTypes, "*")) return 1;
  char list[sizeof d->FailTypes];
  snprintf(list, sizeof list, "%s", d->FailTypes);
  for (char* save = NULL, *t = strtok_r(list, ", ", &save); t; t = strtok_r(NULL, ", ", &save))
    if (atoi(t) == type) return 1;
  return 0;
}

EXPORT int64_t InitDevice(int32_t number, int64_t task) {
  (void)task;
  pthread_once(&gOnce, InitLocks);
  if (number < 0 || number >= kMaxDevices) {
    SetError(1, "device number out of range");
    return 0;
  }
  TDevice* d = &gDevices[number];
  pthread_mutex_lock(&d->Lock);
  d->Used = 1;
  d->Number = number;
  char text[QV_PARAM_TEXT_SIZE + 1];
  int32_t value = 0;
  if (Param(number, QV_PARAM_HOST, &value, text, sizeof text) && text[0]) snprintf(d->Tape, sizeof d->Tape, "%s", text);
  else snprintf(d->Tape, sizeof d->Tape, "fiscsim_%d.tape", number + 1);
  d->Flags = DEFAULT_FLAGS;
  if (Param(number, 1, &value, text, sizeof text) && text[0]) d->Flags = (uint32_t)strtoul(text, NULL, 0);
  d->FailTypes[0] = '\0';
  if (Param(number, 2, &value, text, sizeof text)) snprintf(d->FailTypes, sizeof d->FailTypes, "%s", text);
  snprintf(d->FailText, sizeof d->FailText, "Paper jam");
  if (Param(number, 3, &value, text, sizeof text) && text[0]) snprintf(d->FailText, sizeof d->FailText, "%s", text);
  LoadState(d);
  pthread_mutex_unlock(&d->Lock);
  return number + 1;
}

EXPORT void GetStatus(int64_t handle, TQvDrvStatus* status) {
  TQvDrvStatus s;
  size_t size = StatusCopy(status, &s);
  if (!size) return;
  TDevice* d = Device(handle);
  if (!d) {
    NoSuchDevice(&s, "fiscal register");
  } else {
    char path[4400];
    s.Offline = FilePath(d->Tape, "", path, sizeof path) ? 0 : 1;
    snprintf(s.Text, sizeof s.Text, "fiscal register %d: %s", d->Number + 1, s.Offline ? "no tape" : "ready");
  }
  memcpy(status, &s, size);
}

EXPORT uint32_t NewGetFlags(int64_t handle) {
  TDevice* d = Device(handle);
  return d ? d->Flags : 0;
}

EXPORT int32_t PrintingWithRes(int64_t handle, const char* text, int32_t length) {
  TDevice* d = Device(handle);
  if (!d) {
    SetError(1, "no such device");
    return 0;
  }
  pthread_mutex_lock(&d->Lock);
  FILE* f = OpenTape(d);
  if (f) {
    fputs("-- unfiscal --\n", f);
    PutText(f, text ? text : "", text && length > 0 ? (size_t)length : 0);
    fputc('\n', f);
    fclose(f);
  } else {
    SetError(3, "the tape cannot be written");
  }
  pthread_mutex_unlock(&d->Lock);
  return f != NULL;
}

EXPORT void Printing(int64_t handle, const char* text, int32_t length) { PrintingWithRes(handle, text, length); }

static void Fill(const TDevice* d, TQvDrvFiscalRecord* r) {
  r->DocNumber = d->DocNumber;
  r->CheckNumber = d->CheckNumber;
  r->ShiftNumber = d->Shift;
  r->ShiftOpen = (uint8_t)d->ShiftOpen;
  r->SalesSum = d->Sales;
  snprintf(r->ExternalID, sizeof r->ExternalID, "%s", d->ExternalID);
}

static void SetResult(TDevice* d, const char* text) {
  free(d->ResultText);
  d->ResultText = text ? strdup(text) : NULL;
}

static int Document(TDevice* d, TQvDrvFiscalRecord* r) {
  const int32_t type = r->DocType;
  SetResult(d, NULL);
  if (Refused(d, type)) {
    snprintf(r->ErrorText, sizeof r->ErrorText, "%s", d->FailText);
    char why[200];
    snprintf(why, sizeof why, "Fiscal register %d refused document type %d", d->Number + 1, type);
    SetError(5, why);
    return 0;
  }
  if (type == opNextDocNumber) {
    Fill(d, r);
    r->DocNumber = d->DocNumber + 1;
    return 1;
  }
  if (type == opGetFiscalData) {
    char xml[256];
    snprintf(xml, sizeof xml, "<FiscDocumentData><Document Number=\"%d\" Shift=\"%d\" Register=\"SIM%d\"/></FiscDocumentData>",
             r->DocParam, d->Shift, d->Number + 1);
    SetResult(d, xml);
    r->ResultText = d->ResultText;
    Fill(d, r);
    return 1;
  }
  FILE* f = OpenTape(d);
  if (!f) {
    SetError(3, "the tape cannot be written");
    snprintf(r->ErrorText, sizeof r->ErrorText, "no tape");
    return 0;
  }
  const int sale = type == opReceipt || type == opReceiptCopy;
  const int refund = type == opDeleteCheck || type == opReturn || type == opDeleteReturn;
  if ((sale || refund) && !d->ShiftOpen) {
    d->ShiftOpen = 1;
    fprintf(f, "== shift %d opened ==\n", d->Shift);
  }
  ++d->DocNumber;
  if (sale || refund) {
    ++d->CheckNumber;
    d->Sales += sale ? r->DocParam : -(int64_t)r->DocParam;
  }
  fprintf(f, "== document %d, type %d, check %d ==\n", d->DocNumber, type, d->CheckNumber);
  if (r->MainText && r->MainTextLength > 0) {
    PutText(f, r->MainText, (size_t)r->MainTextLength);
    fputc('\n', f);
  }
  if (r->SecondText && r->SecondTextLength > 0) {
    PutText(f, r->SecondText, (size_t)r->SecondTextLength);
    fputc('\n', f);
  }
  if (r->BarcodeText) fprintf(f, "barcodes: %s\n", r->BarcodeText);
  if (r->Drawer != 255) fprintf(f, "drawer %d opened\n", r->Drawer);
  if (type == opCloseShift) {
    fprintf(f, "== shift %d closed, sales %" PRId64 " ==\n", d->Shift, d->Sales);
    ++d->Shift;
    d->ShiftOpen = 0;
    d->Sales = 0;
  }
  fclose(f);
  snprintf(d->ExternalID, sizeof d->ExternalID, "SIM%d-%04d-%06d", d->Number + 1, d->Shift, d->DocNumber);
  if (!SaveState(d)) {
    SetError(4, "the state file cannot be written");
    snprintf(r->ErrorText, sizeof r->ErrorText, "counters not saved");
    return 0;
  }
  Fill(d, r);
  if (sale || refund) {
    char xml[128];
    snprintf(xml, sizeof xml, "<FiscResult DocNumber=\"%d\" CheckNumber=\"%d\"/>", d->DocNumber, d->CheckNumber);
    SetResult(d, xml);
    r->ResultText = d->ResultText;
  }
  return 1;
}

EXPORT int32_t FiscDocument(int64_t handle, TQvDrvFiscalRecord* record) {
  TDevice* d = Device(handle);
  if (!d || !record || record->Size < (int32_t)sizeof *record) {
    SetError(1, d ? "the fiscal record is too short" : "no such device");
    return 0;
  }
  pthread_mutex_lock(&d->Lock);
  int ok = Document(d, record);
  pthread_mutex_unlock(&d->Lock);
  return ok;
}

EXPORT int32_t FiscGetExtID(int64_t handle, char* id256, int32_t* shiftOpen) {
  TDevice* d = Device(handle);
  if (!d || !id256 || !shiftOpen) {
    SetError(1, "no such device");
    return 0;
  }
  pthread_mutex_lock(&d->Lock);
  int refused = Refused(d, -1);
  if (!refused) {
    snprintf(id256, 256, "%s", d->ExternalID);
    *shiftOpen = d->ShiftOpen;
  } else {
    SetError(5, d->FailText);
  }
  pthread_mutex_unlock(&d->Lock);
  return !refused;
}

EXPORT int32_t CancelPrint(int64_t handle) {
  (void)handle;
  return 0;
}

EXPORT void Done(int64_t handle) {
  TDevice* d = Device(handle);
  if (!d) return;
  pthread_mutex_lock(&d->Lock);
  SetResult(d, NULL);
  d->Used = 0;
  pthread_mutex_unlock(&d->Lock);
}
