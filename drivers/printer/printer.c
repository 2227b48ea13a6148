/* Our printer drivers, one source for two libraries:
 *
 *   libFilePrn.so  a file printer: each device appends its jobs, as they
 *                  come (escape codes included), to its own file, each
 *                  ending its last line.
 *   libEscPrn.so   a receipt printer (QV_ESC_PRINTER): it turns the print
 *                  engine's code scheme into the ESC commands common to
 *                  receipt printers, in the printer's code page, and writes
 *                  them to a file or to the raw TCP port of a network printer.
 *
 * A device's target comes from the parameters library (request -1 of the
 * configuration line): HostName is the file (a plain name: the file lies in
 * the folder of printouts the program names, else in the folder "printouts"
 * beside the library), or, with HostNum set, the printer's host (an address
 * or a host name) and HostNum its TCP port. A job is done once the printer
 * has taken every byte. A connection serves the jobs and status requests
 * that follow within a few seconds; after that a new one asks the printer
 * whether it is there, so a printer that went away and came back needs
 * nothing (one it reset meanwhile gets the job again on a new connection).
 *
 * Parameters of a line (each optional):
 *   1  the escape file (receipt printer; else "escape.dat" or "escape.txt" of
 *      the current folder)
 *   2  the printer's code page (receipt printer; see kCodePages), optionally
 *      followed by ":n" when the printer numbers that table n for ESC t
 *   3  the code page of the texts it is sent (receipt printer; default 1251,
 *      the program's own; 65001 for UTF-8)
 *   4  lines fed before a cut (receipt printer; default 4)
 *   5  connect time-out in ms (default 3000)
 *   6  write time-out in ms: how long the printer may take no byte (default 10000)
 *
 * The device is off-line while its target cannot be opened and busy while a
 * job is written; "GetStatus" answers at any time, also during a job. A code
 * page it does not serve (parameter 2 or 3) keeps the device from starting:
 * "InitDevice" answers 0, and "QvDrvLastError" names the parameter, its value
 * and the pages served. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/drvcommon.h"

#ifdef QV_ESC_PRINTER
#define DRIVER_KIND "receipt printer"
#else
#define DRIVER_KIND "file printer"
#endif

enum { kMaxDevices = 64, kEsc = 27 };
enum {
  kParamEscapeFile = 1,
  kParamCodePage = 2,
  kParamTextCodePage = 3,
  kParamCutFeed = 4,
  kParamConnectTimeout = 5,
  kParamWriteTimeout = 6,
};
enum {
  kDefaultConnectTimeoutMs = 3000,
  kDefaultWriteTimeoutMs = 10000,
  kDefaultCutFeedLines = 4,
  kDefaultTextCodePage = 1251,
  kUtf8CodePage = 65001,
  /* How long a connection is used again without asking the printer anew. */
  kIdleReuseMs = 5000,
  /* How long a job looks for the printer's acknowledgement awake before it sleeps for it. */
  kAckSpinNs = 100 * 1000,
  /* Looks that found nothing in time (or lost the processor to another program,
   * kLostProcessorNs) count up to this many; after one that lost the processor
   * the jobs that follow sleep at once, 2, 4, ... up to 256 of them. */
  kMaxAckSpinMisses = 8,
  /* A yield that kept the look off its processor this long lost it to another
   * program for the scheduler's slice (the threads of this one that print on
   * other printers give it back sooner). */
  kLostProcessorNs = 1000 * 1000,
};
/* Bits of the ESC "!" print mode byte. */
enum { kModeBold = 0x08, kModeDoubleHeight = 0x10, kModeDoubleWidth = 0x20, kModeUnderline = 0x80 };
/* What a character the printer's code page lacks prints as. */
enum { kReplacement = '?' };

static long NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* ---- the escape table ---------------------------------------------------------------- */
#ifdef QV_ESC_PRINTER
typedef struct {
  char Names[256][32]; /* by code byte: the first name of the file with that code */
} TEscTable;

static void Trim(char* s) {
  size_t n = strlen(s);
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
  size_t i = 0;
  while (s[i] == ' ' || s[i] == '\t') ++i;
  memmove(s, s + i, strlen(s + i) + 1);
}

/* Lines "Name = #<decimal code> ; comment" (or "//" as terminator). */
static void LoadEscapeFile(TEscTable* t, const char* path) {
  memset(t, 0, sizeof *t);
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[512];
  while (fgets(line, sizeof line, f)) {
    char* eq = strchr(line, '=');
    char* term = strchr(line, ';');
    if (!term) term = strstr(line, "//");
    char* hash = strchr(line, '#');
    if (!eq || !term || term < eq || !hash || hash > term) continue;
    char key[64] = {0};
    size_t kn = (size_t)(eq - line);
    if (kn >= sizeof key) continue;
    memcpy(key, line, kn);
    Trim(key);
    char value[32] = {0};
    size_t vn = (size_t)(term - hash - 1);
    if (vn >= sizeof value) continue;
    memcpy(value, hash + 1, vn);
    Trim(value);
    char* end = NULL;
    long code = strtol(value, &end, 10);
    if (!key[0] || end == value || *end || code < 0 || code > 255) continue;
    /* A name longer than its slot is cut to fit, as it always was; the
       precision says so to the compiler. */
    if (!t->Names[code][0]) snprintf(t->Names[code], sizeof t->Names[code], "%.*s", (int)sizeof t->Names[code] - 1, key);
  }
  fclose(f);
}

/* ---- code pages ----------------------------------------------------------------------- */
/* The printer code pages served, with the number of their table in the
 * ESC "t" command of ESC/POS printers. */
static const struct {
  int Page;
  int Table;
  const char* IconvName;
} kCodePages[] = {
    {437, 0, "IBM437"},    {850, 2, "IBM850"},    {860, 3, "IBM860"},    {863, 4, "IBM863"},   {865, 5, "IBM865"},
    {857, 13, "IBM857"},   {1252, 16, "CP1252"},  {866, 17, "IBM866"},   {852, 18, "IBM852"},  {858, 19, "IBM858"},
    {775, 33, "IBM775"},   {855, 34, "IBM855"},   {861, 35, "IBM861"},   {862, 36, "IBM862"},  {869, 38, "IBM869"},
    {1250, 45, "CP1250"},  {1251, 46, "CP1251"},  {1253, 47, "CP1253"},  {1254, 48, "CP1254"}, {1255, 49, "CP1255"},
    {1256, 50, "CP1256"},  {1257, 51, "CP1257"},
};

static int CodePageIndex(int page) {
  for (size_t i = 0; i < sizeof kCodePages / sizeof kCodePages[0]; ++i)
    if (kCodePages[i].Page == page) return (int)i;
  return -1;
}

typedef struct {
  uint32_t Code;
  unsigned char Byte;
} TReverse;

typedef struct {
  int Page;                /* the printer's code page; 0: texts go as they come */
  int Table;               /* its number for ESC "t" */
  int TextPage;            /* the code page of the texts (kUtf8CodePage: UTF-8) */
  uint32_t FromText[128];  /* byte 128 + i of the texts as a character (0: none) */
  TReverse ToPrinter[128]; /* the printer's bytes above 127 by character, sorted */
  int ToPrinterCount;
} TCodePage;

/* The characters of a code page's bytes 128..255 (0 where it has none). */
static int PageCharacters(const char* iconvName, uint32_t chars[128]) {
  iconv_t cd = iconv_open("UTF-32LE", iconvName);
  if (cd == (iconv_t)-1) return 0;
  for (int i = 0; i < 128; ++i) {
    char in = (char)(128 + i);
    unsigned char out[8];
    char* ip = &in;
    char* op = (char*)out;
    size_t il = 1, ol = sizeof out;
    chars[i] = 0;
    iconv(cd, NULL, NULL, NULL, NULL);
    if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && ol == 4)
      chars[i] = (uint32_t)out[0] | (uint32_t)out[1] << 8 | (uint32_t)out[2] << 16 | (uint32_t)out[3] << 24;
  }
  iconv_close(cd);
  return 1;
}

static int CompareReverse(const void* a, const void* b) {
  uint32_t x = ((const TReverse*)a)->Code, y = ((const TReverse*)b)->Code;
  return x < y ? -1 : x > y;
}

/* The pages served, in ascending order, into text: "437, 775, ..., 1257". */
static void ServedPages(char* text, size_t size) {
  enum { kCount = sizeof kCodePages / sizeof kCodePages[0] };
  int pages[kCount];
  for (int i = 0; i < kCount; ++i) pages[i] = kCodePages[i].Page;
  for (int i = 1; i < kCount; ++i)
    for (int j = i; j > 0 && pages[j - 1] > pages[j]; --j) {
      int t = pages[j];
      pages[j] = pages[j - 1];
      pages[j - 1] = t;
    }
  size_t at = 0;
  text[0] = '\0';
  for (int i = 0; i < kCount && at < size; ++i) {
    int n = snprintf(text + at, size - at, "%s%d", i ? ", " : "", pages[i]);
    if (n < 0) break;
    at += (size_t)n;
  }
}

/* Reads "page" or "page:table"; answers 1 when both pages are served, else 0
 * with the problem in problem: the parameter, the value as configured and
 * what is served, so that the one who configures the device can put it
 * right. */
static int SetCodePages(TCodePage* cp, const char* printerPage, const char* textPage, char* problem, size_t size) {
  memset(cp, 0, sizeof *cp);
  cp->TextPage = kDefaultTextCodePage;
  char served[120]; /* the 22 pages take 116 */
  ServedPages(served, sizeof served);
  if (textPage && textPage[0]) {
    char* end = NULL;
    long page = strtol(textPage, &end, 10);
    if (end == textPage || *end || (page != kUtf8CodePage && CodePageIndex((int)page) < 0)) {
      snprintf(problem, size, "the code page of the texts (parameter 3) \"%.16s\" is not served; served: 65001 (UTF-8), %s",
               textPage, served);
      return 0;
    }
    cp->TextPage = (int)page;
  }
  if (!printerPage || !printerPage[0] || !strcmp(printerPage, "0")) return 1;
  char* end = NULL;
  long page = strtol(printerPage, &end, 10);
  int index = end == printerPage ? -1 : CodePageIndex((int)page);
  if (index < 0 || (*end && *end != ':')) {
    snprintf(problem, size, "the printer's code page (parameter 2) \"%.16s\" is not served; served: %s, or none",
             printerPage, served);
    return 0;
  }
  long table = kCodePages[index].Table;
  if (*end == ':') {
    const char* t = end + 1;
    table = strtol(t, &end, 10);
    if (end == t || *end || table < 0 || table > 255) {
      snprintf(problem, size, "the printer's code page (parameter 2) \"%.16s\" has a table that is no byte (0 to 255 after \":\")",
               printerPage);
      return 0;
    }
  }
  uint32_t chars[128];
  if (!PageCharacters(kCodePages[index].IconvName, chars)) {
    snprintf(problem, size, "the system lacks the printer's code page %ld (parameter 2; iconv's %s)", page,
             kCodePages[index].IconvName);
    return 0;
  }
  if (cp->TextPage != kUtf8CodePage &&
      !PageCharacters(kCodePages[CodePageIndex(cp->TextPage)].IconvName, cp->FromText)) {
    snprintf(problem, size, "the system lacks the code page of the texts %d (parameter 3; iconv's %s)", cp->TextPage,
             kCodePages[CodePageIndex(cp->TextPage)].IconvName);
    return 0;
  }
  for (int i = 0; i < 128; ++i)
    if (chars[i]) cp->ToPrinter[cp->ToPrinterCount++] = (TReverse){chars[i], (unsigned char)(128 + i)};
  qsort(cp->ToPrinter, (size_t)cp->ToPrinterCount, sizeof cp->ToPrinter[0], CompareReverse);
  cp->Page = (int)page;
  cp->Table = (int)table;
  return 1;
}

/* A character as the printer's byte. */
static unsigned char PrinterByte(const TCodePage* cp, uint32_t c) {
  if (c < 128) return (unsigned char)c;
  TReverse key = {c, 0};
  const TReverse* r = bsearch(&key, cp->ToPrinter, (size_t)cp->ToPrinterCount, sizeof key, CompareReverse);
  return r ? r->Byte : kReplacement;
}

/* The next character of a UTF-8 text; a byte that starts none, or a
 * sequence cut short, is one character of its own that no page has. */
static uint32_t NextUtf8(const unsigned char* s, size_t length, size_t* i) {
  unsigned char b = s[*i];
  size_t more = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
  if (b < 0x80 || !more || *i + more >= length) {
    ++*i;
    return b < 0x80 ? b : 0xFFFD;
  }
  uint32_t c = b & (0x3Fu >> more);
  for (size_t k = 1; k <= more; ++k) {
    if ((s[*i + k] & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    c = c << 6 | (s[*i + k] & 0x3Fu);
  }
  *i += more + 1;
  return c;
}
#endif

/* ---- a growing output ------------------------------------------------------------------ */
typedef struct {
  unsigned char* Data;
  size_t Length, Capacity;
  int Failed;
} TOut;

static void Put(TOut* o, const void* bytes, size_t n) {
  if (o->Failed || !n) return;
  if (o->Length + n > o->Capacity) {
    size_t capacity = (o->Capacity ? o->Capacity : 256);
    while (capacity < o->Length + n) capacity *= 2;
    unsigned char* data = realloc(o->Data, capacity);
    if (!data) {
      o->Failed = 1;
      return;
    }
    o->Data = data;
    o->Capacity = capacity;
  }
  memcpy(o->Data + o->Length, bytes, n);
  o->Length += n;
}

/* ---- devices --------------------------------------------------------------------------- */
typedef struct {
  int Used;
  int32_t Number;
  char Target[256]; /* the file, or the host */
  int Port;         /* above 0: a TCP port of the host */
  int ConnectTimeoutMs, WriteTimeoutMs;
  int Fd;        /* the connection of the last job or status, -1 */
  long LastUse;  /* when it last served, ms */
  atomic_int Busy;
  atomic_int Offline;
  atomic_int Stopping;  /* "Done" has begun: a blocked connect or send gives up */
  pthread_mutex_t Lock; /* one job at a time; status reads never wait for it */
  char Reason[512];     /* why the device is off-line */
  int AckSpinMisses;    /* looks awake for the acknowledgement that failed, less those in time since */
  int AckSpinSkip;      /* jobs left that sleep for it at once */
#ifdef QV_ESC_PRINTER
  TEscTable Esc;
  TCodePage CodePage;
  int CutFeed;            /* lines fed before a cut */
  unsigned char Mode;     /* the ESC "!" mode byte in force */
#endif
} TDevice;

static TDevice gDevices[kMaxDevices];
static pthread_once_t gOnce = PTHREAD_ONCE_INIT;

static void InitLocks(void) {
  for (int i = 0; i < kMaxDevices; ++i) {
    pthread_mutex_init(&gDevices[i].Lock, NULL);
    gDevices[i].Fd = -1;
  }
}

static TDevice* Device(int64_t handle) {
  if (handle < 1 || handle > kMaxDevices) return NULL;
  TDevice* d = &gDevices[handle - 1];
  return d->Used ? d : NULL;
}

/* Why the device is off-line: "<what>: <why>". */
static void SetReason(TDevice* d, const char* what, const char* why) {
  char text[sizeof d->Reason];
  snprintf(text, sizeof text, "%.255s: %.200s", what, why);
  memcpy(d->Reason, text, sizeof text);
}

/* The network target as people write it: "host:port", "[v6 address]:port". */
static void TargetText(const TDevice* d, char* text, size_t size) {
  if (strchr(d->Target, ':')) snprintf(text, size, "[%s]:%d", d->Target, d->Port);
  else snprintf(text, size, "%s:%d", d->Target, d->Port);
}

static void SetNetReason(TDevice* d, const char* why) {
  char target[300];
  TargetText(d, target, sizeof target);
  SetReason(d, target, why);
}

/* A device's file: a plain name in the folder of printouts, so that the
 * reference data names a printout, never a place in the file system. */
static int OpenOutputFile(const TDevice* d) {
  const char* name = d->Target;
  if (!name[0] || name[0] == '.' || strchr(name, '/') || strchr(name, '\\')) {
    errno = EINVAL;
    return -1;
  }
  char folder[4096], path[4096 + 260];
  PrintoutFolder(folder, sizeof folder);
  if (mkdir(folder, 0755) != 0 && errno != EEXIST) return -1;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
}

/* Waits up to ms for the socket to take the events; the socket's own error
 * once it is ready (read after the wait), ETIMEDOUT when the time passed. */
/* Waits in short slices, so that the device's stop ends a wait at once
 * (ECANCELED): neither a job nor "Done" waits on a printer for ever. */
enum { kWaitSliceMs = 100 };
static int TakeAckNote(int fd);
static int WaitSocket(int fd, short events, int ms, atomic_int* stop) {
  struct pollfd p = {fd, events, 0};
  long deadline = NowMs() + ms;
  for (;;) {
    if (atomic_load(stop)) return ECANCELED;
    long left = deadline - NowMs();
    int r = poll(&p, 1, left > kWaitSliceMs ? kWaitSliceMs : left > 0 ? (int)left : 0);
    /* Only the note of an acknowledgement (SendJob): the wait goes on. */
    if (r > 0 && p.revents == POLLERR && TakeAckNote(fd)) {
      int err = 0;
      socklen_t n = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0) continue;
      return err ? err : errno;
    }
    if (r > 0) break;
    if (r == 0) {
      if (left <= kWaitSliceMs) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
  int err = 0;
  socklen_t n = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) return errno;
  return err;
}

/* A connection to the device's host and port within the connect time-out,
 * non-blocking; -1 with the reason set when there is none. */
static int Connect(TDevice* d) {
  char port[16];
  snprintf(port, sizeof port, "%d", d->Port);
  struct addrinfo hints, *found = NULL;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  int rc = getaddrinfo(d->Target, port, &hints, &found);
  if (rc != 0) {
    SetNetReason(d, rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return -1;
  }
  const long deadline = NowMs() + d->ConnectTimeoutMs;
  int err = EHOSTUNREACH;
  for (struct addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      err = errno;
      continue;
    }
    /* A note that the printer acknowledged a job carries no copy of the job
     * (SendJob asks for one per job; nothing else does). */
    unsigned tsOnly = SOF_TIMESTAMPING_OPT_TSONLY;
    (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &tsOnly, sizeof tsOnly);
    err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      long left = deadline - NowMs();
      err = WaitSocket(fd, POLLOUT, left > 0 ? (int)left : 0, &d->Stopping);
    }
    if (err == 0) {
      freeaddrinfo(found);
      return fd;
    }
    close(fd);
    if (NowMs() >= deadline) break;
  }
  freeaddrinfo(found);
  SetNetReason(d, strerror(err));
  return -1;
}

/* Takes a note of an acknowledged job off the socket's error queue: whether
 * there was one. */
static int TakeAckNote(int fd) {
  char control[256];
  struct msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  return recvmsg(fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0;
}

/* One send of a job's bytes; `noted`: it asks the system for a note on the
 * socket's error queue once the printer has acknowledged all of them, so
 * that a wait for the acknowledgement wakes on it instead of looking again
 * and again. A system that does not take the request gets plain sends from
 * then on. */
static atomic_int gNoAckNotes;
static ssize_t SendNoted(int fd, const unsigned char* data, size_t length, int noted) {
  if (noted && !atomic_load_explicit(&gNoAckNotes, memory_order_relaxed)) {
    struct iovec v = {(void*)data, length};
    union {
      char Buf[CMSG_SPACE(sizeof(unsigned))];
      struct cmsghdr Align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    m.msg_control = control.Buf;
    m.msg_controllen = sizeof control.Buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SO_TIMESTAMPING;
    c->cmsg_len = CMSG_LEN(sizeof(unsigned));
    unsigned flags = SOF_TIMESTAMPING_TX_ACK;
    memcpy(CMSG_DATA(c), &flags, sizeof flags);
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINVAL) return n;
    atomic_store_explicit(&gNoAckNotes, 1, memory_order_relaxed);
  }
  return send(fd, data, length, MSG_NOSIGNAL);
}

static long ElapsedNs(const struct timespec* from) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)(now.tv_sec - from->tv_sec) * 1000000000L + (now.tv_nsec - from->tv_nsec);
}

/* Sends every byte, each step within the write time-out, then waits (within
 * it too) until the printer has acknowledged them all. Answers 0, or the
 * error with the reason set. */
static int SendJob(TDevice* d, int fd, const unsigned char* data, size_t length) {
  /* A job that will not look for the acknowledgement awake (below), or
   * whose device's recent looks found it late, asks with its bytes for the
   * note that wakes it when it sleeps for it. One whose looks find it in
   * time needs no note (taking one costs a system call). */
  int awake = 1;
  if (d->AckSpinSkip > 0) {
    --d->AckSpinSkip;
    awake = 0;
  }
  const int asked =
      (!awake || d->AckSpinMisses > 0) && !atomic_load_explicit(&gNoAckNotes, memory_order_relaxed);
  while (length) {
    ssize_t n = SendNoted(fd, data, length, asked);
    if (n > 0) {
      data += n;
      length -= (size_t)n;
      continue;
    }
    int err = n < 0 ? errno : EPIPE;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) err = WaitSocket(fd, POLLOUT, d->WriteTimeoutMs, &d->Stopping);
    if (err == 0) continue;
    if (err == ETIMEDOUT) {
      char why[96];
      snprintf(why, sizeof why, "write timed out (nothing taken for %d ms)", d->WriteTimeoutMs);
      SetNetReason(d, why);
    } else {
      SetNetReason(d, strerror(err));
    }
    return err;
  }
  /* The bytes still on their way: the job is done when the printer has them
   * (a printer on the network acknowledges within a millisecond or two, one
   * on this machine within microseconds). The first look goes on awake for
   * a short while, giving the processor up between looks (a thread on this
   * machine that is to read the job gets it); it ends early when giving the
   * processor up lost it to another program (kLostProcessorNs: looking on
   * would lose it again), and the jobs that follow such a look sleep at
   * once for a while. Then the job sleeps until the system's note of the
   * acknowledgement wakes it (when it asked for one), looking again at
   * growing intervals. */
  long deadline = NowMs() + d->WriteTimeoutMs;
  long pauseNs = 50 * 1000;
  struct timespec from;
  clock_gettime(CLOCK_MONOTONIC, &from);
  int looked = 0, missed = 0, lost = 0, noted = 0;
  int err = 0;
  for (;;) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) break;
    if (awake) {
      looked = 1;
      struct timespec before;
      clock_gettime(CLOCK_MONOTONIC, &before);
      awake = ElapsedNs(&from) < kAckSpinNs;
      if (awake) {
        sched_yield();
        if (ElapsedNs(&before) >= kLostProcessorNs) {
          awake = 0;
          lost = 1;
        }
        continue;
      }
    }
    missed |= looked;
    socklen_t n = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err) {
      SetNetReason(d, strerror(err));
      break;
    }
    err = 0;
    if (atomic_load(&d->Stopping)) {
      SetNetReason(d, strerror(ECANCELED));
      err = ECANCELED;
      break;
    }
    if (NowMs() >= deadline) {
      char why[96];
      snprintf(why, sizeof why, "write timed out (%d bytes not taken in %d ms)", queued, d->WriteTimeoutMs);
      SetNetReason(d, why);
      err = ETIMEDOUT;
      break;
    }
    struct timespec pause = {0, pauseNs};
    struct pollfd p = {fd, 0, 0}; /* woken by the note (POLLERR) or the connection's end */
    int r = ppoll(&p, 1, &pause, NULL);
    /* Woken by something else than a note (the printer closed): the pause, as it was. */
    if (r > 0) {
      if (TakeAckNote(fd)) noted = 1;
      else nanosleep(&pause, NULL);
    }
    if (pauseNs < 2 * 1000 * 1000) pauseNs *= 2;
  }
  /* A look that lost the processor to another program leaves the looks out
   * for the jobs that follow (each would lose it again, where a sleeping job
   * is woken at once). One that found nothing in time keeps looking (the
   * processor is this program's: the threads that print on other printers
   * and the printer's own, on this machine, run while it yields), its
   * sleeps woken by notes. One in time takes a step back. */
  if (missed || lost) {
    d->AckSpinMisses = d->AckSpinMisses < kMaxAckSpinMisses ? d->AckSpinMisses + 1 : kMaxAckSpinMisses;
    if (lost) d->AckSpinSkip = 1 << d->AckSpinMisses;
  } else if (looked && d->AckSpinMisses > 0) {
    --d->AckSpinMisses;
  }
  /* The note of an acknowledgement the first look found already there is
   * taken now; one that comes later (the system notes after it counts) is
   * taken by the next look at the connection (PeerClosed), which would take
   * it for the connection's end. */
  if (asked && !noted && !err) TakeAckNote(fd);
  return err;
}

static void CloseConnection(TDevice* d) {
  if (d->Fd >= 0) close(d->Fd);
  d->Fd = -1;
}

/* Whether the peer has closed the connection or reset it. */
static int PeerClosed(int fd) {
  struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  /* The late notes of a job's acknowledgement are no end. */
  while ((p.revents & POLLERR) && TakeAckNote(fd))
    if (poll(&p, 1, 0) <= 0) return 0;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return 1;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

/* The device's connection (the caller holds the lock): the one of its last
 * job or status while that was recent and the printer has not closed it,
 * else a new one; *fresh tells which. -1 with the reason set when there is
 * none. A connection idle for long is not trusted: a printer switched off
 * meanwhile says nothing, a new connection finds out. */
static int Connection(TDevice* d, int* fresh) {
  *fresh = 0;
  if (d->Fd >= 0 && NowMs() - d->LastUse < kIdleReuseMs && !PeerClosed(d->Fd)) return d->Fd;
  CloseConnection(d);
  d->Fd = Connect(d);
  *fresh = 1;
  if (d->Fd >= 0) d->LastUse = NowMs();
  return d->Fd;
}

/* Whether the device's target can be reached now (the caller holds the
 * lock): a file that opens, a port that takes a connection (kept for the
 * job that follows). Sets Offline and the reason. */
static int OpenTarget(TDevice* d, int* fresh) {
  int ignored = 0;
  if (!fresh) fresh = &ignored;
  *fresh = 0;
  if (!d->Target[0]) {
    snprintf(d->Reason, sizeof d->Reason, "no output configured (HostName of the device line)");
  } else if (d->Port > 0) {
    if (Connection(d, fresh) >= 0) {
      atomic_store(&d->Offline, 0);
      return 1;
    }
  } else {
    int f = OpenOutputFile(d);
    if (f >= 0) {
      close(f);
      atomic_store(&d->Offline, 0);
      return 1;
    }
    SetReason(d, d->Target, strerror(errno));
  }
  atomic_store(&d->Offline, 1);
  return 0;
}

/* A job on the device's connection, which OpenTarget has just looked at
 * (`fresh`: it opened it). A connection kept from before that the printer
 * reset (it was switched off and on) is replaced once, and the job sent
 * again whole: the printer took none of it. */
static int PrintToPort(TDevice* d, const unsigned char* data, size_t length, int fresh) {
  for (int attempt = 0;; ++attempt) {
    int fd = d->Fd;
    if (attempt > 0) fd = Connection(d, &fresh);
    if (fd < 0) return 0;
    int err = SendJob(d, fd, data, length);
    if (err == 0) {
      d->LastUse = NowMs();
      return 1;
    }
    CloseConnection(d);
    if (fresh || attempt > 0 || (err != ECONNRESET && err != EPIPE && err != ENOTCONN)) return 0;
  }
}

static int WriteFileAll(int fd, const unsigned char* data, size_t length) {
  while (length) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    length -= (size_t)n;
  }
  return 1;
}

/* A positive parameter of the line (def when it is missing or no positive number). */
static int PositiveParam(int32_t number, int32_t id, int def) {
  char text[QV_PARAM_TEXT_SIZE + 1];
  int32_t value = 0;
  if (!Param(number, id, &value, text, sizeof text)) return def;
  char* end = NULL;
  long v = strtol(text, &end, 10);
  if (end == text || *end || v < 0 || v > 3600000) return def;
  return (int)v;
}

/* ---- the receipt printer's commands ---------------------------------------------------- */
#ifdef QV_ESC_PRINTER
static void PutMode(TDevice* d, TOut* o, unsigned char bit, int on) {
  d->Mode = (unsigned char)(on ? d->Mode | bit : d->Mode & ~bit);
  unsigned char cmd[3] = {kEsc, '!', d->Mode};
  Put(o, cmd, sizeof cmd);
}

/* The receipt printer's command for a named code. */
static void Command(TDevice* d, const char* name, const char* param, size_t paramLength, TOut* o) {
  static const struct {
    const char* Name;
    unsigned char Bit;
    int On;
  } kModes[] = {
      {"W1", kModeDoubleWidth, 1},     {"W2", kModeDoubleWidth, 0},    {"H1", kModeDoubleHeight, 1},
      {"H2", kModeDoubleHeight, 0},    {"BoldOn", kModeBold, 1},       {"BoldOff", kModeBold, 0},
      {"UnderlineOn", kModeUnderline, 1}, {"UnderlineOff", kModeUnderline, 0},
  };
  static const struct {
    const char* Name;
    unsigned char Bytes[6];
    size_t Length;
  } kCommands[] = {
      {"Color1", {kEsc, 'r', 1}, 3},    {"Color2", {kEsc, 'r', 0}, 3},      {"Drawer", {kEsc, 'p', 0, 25, 250}, 5},
      {"Beep", {kEsc, 'B', 1, 3}, 4},   {"EndRoll", {kEsc, 'd', 4}, 3},     {"EndSlip", {kEsc, 'q'}, 2},
  };
  for (size_t i = 0; i < sizeof kModes / sizeof kModes[0]; ++i)
    if (!strcasecmp(name, kModes[i].Name)) {
      PutMode(d, o, kModes[i].Bit, kModes[i].On);
      return;
    }
  if (!strcasecmp(name, "Cut")) {
    /* The last lines go past the cutter first, else they stay on the next ticket. */
    if (d->CutFeed > 0) {
      unsigned char feed[3] = {kEsc, 'd', (unsigned char)(d->CutFeed > 255 ? 255 : d->CutFeed)};
      Put(o, feed, sizeof feed);
    }
    unsigned char cut[2] = {kEsc, 'i'};
    Put(o, cut, sizeof cut);
    return;
  }
  if (!strcasecmp(name, "DrawerNum")) {
    /* Drawer 1 is pin 0, drawer 2 pin 1. */
    char digits[16] = {0};
    memcpy(digits, param, paramLength < sizeof digits - 1 ? paramLength : sizeof digits - 1);
    int drawer = paramLength ? atoi(digits) : 1;
    unsigned char cmd[5] = {kEsc, 'p', (unsigned char)(drawer == 2 ? 1 : 0), 25, 250};
    Put(o, cmd, sizeof cmd);
    return;
  }
  for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i)
    if (!strcasecmp(name, kCommands[i].Name)) {
      Put(o, kCommands[i].Bytes, kCommands[i].Length);
      return;
    }
  /* a code the printer has no command for prints nothing */
}

/* Printable text in the printer's code page. */
static void PutText(const TDevice* d, const unsigned char* text, size_t length, TOut* o) {
  const TCodePage* cp = &d->CodePage;
  if (!cp->Page) {
    Put(o, text, length);
    return;
  }
  size_t i = 0;
  while (i < length) {
    uint32_t c;
    if (cp->TextPage == kUtf8CodePage) {
      c = NextUtf8(text, length, &i);
    } else {
      unsigned char b = text[i++];
      c = b < 128 ? b : cp->FromText[b - 128];
      if (!c) c = 0xFFFD;
    }
    unsigned char b = PrinterByte(cp, c);
    Put(o, &b, 1);
  }
}

/* The engine's text as printer bytes: ESC and a code byte; codes from "P" on
 * carry parameter bytes up to the closing ESC ";". A job selects the code
 * page first, ends its last line (the printer prints a line at its line end:
 * without one the next job's text would join it) and leaves the print modes
 * as it found them (none). The line end goes right after the last text, before
 * the codes that follow it: the line prints in the modes it was written in
 * before a mode is reset, and before a cut without feed, which would
 * otherwise leave it on the next ticket. */
static void Translate(TDevice* d, const char* text, size_t length, TOut* o) {
  const unsigned char* s = (const unsigned char*)text;
  if (d->CodePage.Page) {
    unsigned char select[3] = {kEsc, 't', (unsigned char)d->CodePage.Table};
    Put(o, select, sizeof select);
  }
  d->Mode = 0;
  int lineOpen = 0;      /* text since the last line end or feed */
  size_t lineEndAt = 0;  /* where the output's last text ends */
  size_t i = 0;
  while (i < length) {
    size_t start = i;
    while (i < length && s[i] != kEsc) ++i;
    PutText(d, s + start, i - start, o);
    if (i > start) {
      lineOpen = s[i - 1] != '\n';
      lineEndAt = o->Length;
    }
    if (i + 1 >= length) break;
    unsigned char code = s[i + 1];
    i += 2;
    const char* param = text + i;
    size_t paramLength = 0;
    if (code >= 'P') {
      while (i < length && s[i] != kEsc) ++i, ++paramLength;
      i += 2; /* the closing pair, whatever follows the ESC */
    }
    if (d->Esc.Names[code][0]) {
      const char* name = d->Esc.Names[code];
      Command(d, name, param, paramLength, o);
      /* A feed (ESC d) prints the open line. */
      if (!strcasecmp(name, "EndRoll") || (!strcasecmp(name, "Cut") && d->CutFeed > 0)) lineOpen = 0;
    }
  }
  if (lineOpen) {
    Put(o, "\n", 1);
    if (!o->Failed) {
      memmove(o->Data + lineEndAt + 1, o->Data + lineEndAt, o->Length - 1 - lineEndAt);
      o->Data[lineEndAt] = '\n';
    }
  }
  if (d->Mode) PutMode(d, o, d->Mode, 0);
}
#endif

EXPORT int64_t InitDevice(int32_t number, int64_t task) {
  (void)task;
  pthread_once(&gOnce, InitLocks);
  if (number < 0 || number >= kMaxDevices) {
    SetError(1, "device number out of range");
    return 0;
  }
  TDevice* d = &gDevices[number];
  pthread_mutex_lock(&d->Lock);
  CloseConnection(d);
  d->Used = 1;
  atomic_store(&d->Stopping, 0);
  d->Number = number;
  d->Port = 0;
  d->Target[0] = '\0';
  char text[QV_PARAM_TEXT_SIZE + 1];
  int32_t value = 0;
  if (Param(number, QV_PARAM_HOST, &value, text, sizeof text)) {
    /* An IPv6 address may come in brackets, as in a URL. */
    size_t n = strlen(text);
    if (value > 0 && n > 2 && text[0] == '[' && text[n - 1] == ']') snprintf(d->Target, sizeof d->Target, "%.*s", (int)(n - 2), text + 1);
    else snprintf(d->Target, sizeof d->Target, "%s", text);
    d->Port = value;
  }
  d->ConnectTimeoutMs = PositiveParam(number, kParamConnectTimeout, kDefaultConnectTimeoutMs);
  d->WriteTimeoutMs = PositiveParam(number, kParamWriteTimeout, kDefaultWriteTimeoutMs);
#ifdef QV_ESC_PRINTER
  value = 0;
  if (Param(number, kParamEscapeFile, &value, text, sizeof text) && text[0]) LoadEscapeFile(&d->Esc, text);
  else if (access("escape.dat", R_OK) == 0) LoadEscapeFile(&d->Esc, "escape.dat");
  else LoadEscapeFile(&d->Esc, "escape.txt");
  char page[QV_PARAM_TEXT_SIZE + 1] = {0}, textPage[QV_PARAM_TEXT_SIZE + 1] = {0};
  if (!Param(number, kParamCodePage, &value, page, sizeof page)) page[0] = '\0';
  if (!Param(number, kParamTextCodePage, &value, textPage, sizeof textPage)) textPage[0] = '\0';
  /* A page it does not serve would print every job in the wrong
   * characters: the device does not start, and says why. */
  char problem[256];
  if (!SetCodePages(&d->CodePage, page, textPage, problem, sizeof problem)) {
    d->Used = 0;
    pthread_mutex_unlock(&d->Lock);
    SetError(5, problem);
    return 0;
  }
  d->CutFeed = PositiveParam(number, kParamCutFeed, kDefaultCutFeedLines);
#endif
  OpenTarget(d, NULL);
  pthread_mutex_unlock(&d->Lock);
  return number + 1;
}

EXPORT void GetStatus(int64_t handle, TQvDrvStatus* status) {
  TQvDrvStatus s;
  size_t size = StatusCopy(status, &s);
  if (!size) return;
  TDevice* d = Device(handle);
  if (!d) {
    NoSuchDevice(&s, DRIVER_KIND);
  } else if (pthread_mutex_trylock(&d->Lock) == 0) {
    /* Not printing: look at the target now. */
    OpenTarget(d, NULL);
    s.Offline = (uint8_t)atomic_load(&d->Offline);
    if (s.Offline) snprintf(s.Text, sizeof s.Text, "%s %d: %s", DRIVER_KIND, d->Number + 1, d->Reason);
    else snprintf(s.Text, sizeof s.Text, "%s %d: ready", DRIVER_KIND, d->Number + 1);
    pthread_mutex_unlock(&d->Lock);
  } else {
    s.Busy = (uint8_t)atomic_load(&d->Busy);
    s.Offline = (uint8_t)atomic_load(&d->Offline);
    snprintf(s.Text, sizeof s.Text, "%s %d: printing", DRIVER_KIND, d->Number + 1);
  }
  memcpy(status, &s, size);
}

EXPORT int32_t PrintingWithRes(int64_t handle, const char* text, int32_t length) {
  TDevice* d = Device(handle);
  if (!d) {
    SetError(1, "no such device");
    return 0;
  }
  if (!text || length < 0) length = 0;
  pthread_mutex_lock(&d->Lock);
  atomic_store(&d->Busy, 1);
  int ok = 0, fresh = 0;
  TOut out = {0};
#ifdef QV_ESC_PRINTER
  Translate(d, text, (size_t)length, &out);
#else
  Put(&out, text, (size_t)length);
  /* A job ends its last line, so that the next job starts on a line of its own. */
  if (length > 0 && text[length - 1] != '\n') Put(&out, "\n", 1);
#endif
  if (out.Failed) {
    SetError(2, "out of memory");
  } else if (!OpenTarget(d, &fresh)) {
    SetError(3, d->Reason);
  } else if (d->Port > 0) {
    ok = PrintToPort(d, out.Data, out.Length, fresh);
    if (!ok) {
      SetError(4, d->Reason);
      atomic_store(&d->Offline, 1);
    }
  } else {
    int f = OpenOutputFile(d);
    ok = f >= 0 && WriteFileAll(f, out.Data, out.Length);
    if (f >= 0) close(f);
    if (!ok) {
      SetReason(d, d->Target, strerror(errno));
      SetError(4, d->Reason);
    }
  }
  free(out.Data);
  atomic_store(&d->Busy, 0);
  pthread_mutex_unlock(&d->Lock);
  return ok;
}

EXPORT void Printing(int64_t handle, const char* text, int32_t length) { PrintingWithRes(handle, text, length); }

EXPORT int32_t CancelPrint(int64_t handle) {
  (void)handle;
  return 0; /* a job is written whole or not at all */
}

EXPORT void Done(int64_t handle) {
  TDevice* d = Device(handle);
  if (!d) return;
  /* A job blocked on a port that stopped reading gives up first: the stop
   * never waits for it. */
  atomic_store(&d->Stopping, 1);
  pthread_mutex_lock(&d->Lock);
  CloseConnection(d);
  d->Used = 0;
  pthread_mutex_unlock(&d->Lock);
}
