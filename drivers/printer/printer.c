/* Our printer drivers, one source for two libraries:
 *
 *   libFilePrn.so  a file printer: each device appends its jobs, as they
 *                  come (escape codes included), to its own file.
 *   libEscPrn.so   a receipt printer (QV_ESC_PRINTER): it turns the print
 *                  engine's code scheme into the ESC commands common to
 *                  receipt printers and writes them to a file or to a raw
 *                  TCP port on 127.0.0.1.
 *
 * A device's target comes from the parameters library (request -1 of the
 * configuration line): HostName is the file (a plain name: the file lies in
 * the folder of printouts the program names, else in the folder "printouts"
 * beside the library), or "127.0.0.1" with HostNum the port. The receipt
 * printer reads the escape file named by parameter 1, else "escape.dat" or
 * "escape.txt" of the current folder.
 *
 * The device is off-line while its target cannot be opened and busy while
 * a job is written; "GetStatus" answers at any time, also during a job. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/drvcommon.h"

#ifdef QV_ESC_PRINTER
#define DRIVER_KIND "receipt printer"
#else
#define DRIVER_KIND "file printer"
#endif

/* A port that takes no byte of a job for kSendTimeoutMs fails the job; a
 * blocked send looks at the device's stop every kSendSliceMs. */
enum { kMaxDevices = 64, kConnectTimeoutMs = 1000, kSendTimeoutMs = 10000, kSendSliceMs = 100, kEsc = 27 };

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
    if (!t->Names[code][0]) snprintf(t->Names[code], sizeof t->Names[code], "%s", key);
  }
  fclose(f);
}

/* The receipt printer's command for a named code, appended to out. */
static size_t Command(const char* name, const char* param, size_t paramLength, unsigned char* out) {
  static const struct {
    const char* Name;
    unsigned char Bytes[6];
    size_t Length;
  } kCommands[] = {
      {"W1", {kEsc, '!', 0x20}, 3},       {"W2", {kEsc, '!', 0x00}, 3},      {"H1", {kEsc, '!', 0x10}, 3},
      {"H2", {kEsc, '!', 0x00}, 3},       {"BoldOn", {kEsc, 'E', 1}, 3},     {"BoldOff", {kEsc, 'E', 0}, 3},
      {"Color1", {kEsc, 'r', 1}, 3},      {"Color2", {kEsc, 'r', 0}, 3},     {"Cut", {kEsc, 'i'}, 2},
      {"Drawer", {kEsc, 'p', 0, 25, 250}, 5}, {"Beep", {kEsc, 'B', 1, 3}, 4}, {"EndRoll", {kEsc, 'd', 4}, 3},
      {"EndSlip", {kEsc, 'q'}, 2},
  };
  if (!strcasecmp(name, "DrawerNum")) {
    /* Drawer 1 is pin 0, drawer 2 pin 1. */
    int drawer = paramLength ? atoi(param) : 1;
    unsigned char cmd[5] = {kEsc, 'p', (unsigned char)(drawer == 2 ? 1 : 0), 25, 250};
    memcpy(out, cmd, sizeof cmd);
    return sizeof cmd;
  }
  for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i)
    if (!strcasecmp(name, kCommands[i].Name)) {
      memcpy(out, kCommands[i].Bytes, kCommands[i].Length);
      return kCommands[i].Length;
    }
  return 0; /* a code the printer has no command for prints nothing */
}

/* The engine's text as printer bytes: ESC and a code byte; codes from "P" on
 * carry parameter bytes up to the closing ESC ";". */
static unsigned char* Translate(const TEscTable* t, const char* text, size_t length, size_t* outLength) {
  /* A sequence of two bytes or more becomes at most five. */
  unsigned char* out = malloc(length * 3 + 16);
  if (!out) return NULL;
  size_t o = 0, i = 0;
  while (i < length) {
    unsigned char b = (unsigned char)text[i];
    if (b != kEsc) {
      out[o++] = b;
      ++i;
      continue;
    }
    if (i + 1 >= length) break;
    unsigned char code = (unsigned char)text[i + 1];
    i += 2;
    const char* param = text + i;
    size_t paramLength = 0;
    if (code >= 'P') {
      while (i < length && (unsigned char)text[i] != kEsc) ++i, ++paramLength;
      i += 2; /* the closing pair, whatever follows the ESC */
    }
    if (t->Names[code][0]) o += Command(t->Names[code], param, paramLength, out + o);
  }
  *outLength = o;
  return out;
}
#endif

/* ---- devices --------------------------------------------------------------------------- */
typedef struct {
  int Used;
  int32_t Number;
  char Target[256]; /* the file, or the host */
  int Port;         /* above 0: a TCP port on 127.0.0.1 */
  int Fd;           /* the open connection, -1 */
  atomic_int Busy;
  atomic_int Offline;
  atomic_int Stopping;  /* "Done" has begun: a blocked send gives up */
  pthread_mutex_t Lock; /* one job at a time; status reads never wait for it */
  char Reason[512];     /* why the device is off-line */
#ifdef QV_ESC_PRINTER
  TEscTable Esc;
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

static int IsLoopback(const char* host) { return !strcmp(host, "127.0.0.1") || !strcasecmp(host, "localhost"); }

static void CloseConnection(TDevice* d) {
  if (d->Fd >= 0) close(d->Fd);
  d->Fd = -1;
}

static int Connect(TDevice* d) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)d->Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int r = connect(fd, (struct sockaddr*)&a, sizeof a);
  if (r < 0 && errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t n = sizeof err;
    if (poll(&p, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0)
      r = 0;
  }
  if (r < 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

/* Whether the peer has closed the connection. */
static int PeerClosed(int fd) {
  struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return 1;
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

/* Opens the device's target when it is not open (the caller holds the lock);
 * sets Offline and the reason. */
static int OpenTarget(TDevice* d) {
  if (!d->Target[0]) {
    snprintf(d->Reason, sizeof d->Reason, "no output configured (HostName of the device line)");
  } else if (d->Port > 0) {
    if (!IsLoopback(d->Target)) {
      SetReason(d, d->Target, "only 127.0.0.1 is served");
    } else {
      if (d->Fd >= 0 && PeerClosed(d->Fd)) CloseConnection(d);
      if (d->Fd < 0) d->Fd = Connect(d);
      if (d->Fd >= 0) {
        atomic_store(&d->Offline, 0);
        return 1;
      }
      snprintf(d->Reason, sizeof d->Reason, "127.0.0.1:%d: %.200s", d->Port, strerror(errno));
    }
  } else {
    int fd = OpenOutputFile(d);
    if (fd >= 0) {
      close(fd);
      atomic_store(&d->Offline, 0);
      return 1;
    }
    SetReason(d, d->Target, strerror(errno));
  }
  atomic_store(&d->Offline, 1);
  return 0;
}

static int WriteAll(int fd, const unsigned char* data, size_t length) {
  while (length) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    length -= (size_t)n;
  }
  return 1;
}

/* A job to the port: a printer that stops reading fails it after
 * kSendTimeoutMs without progress, and the device's stop ends it at once,
 * so that neither a job nor "Done" waits on it for ever. */
static int SendAll(TDevice* d, const unsigned char* data, size_t length) {
  int idle = 0;
  while (length) {
    if (atomic_load(&d->Stopping)) {
      errno = ECANCELED;
      return 0;
    }
    ssize_t n = send(d->Fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data += n;
      length -= (size_t)n;
      idle = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return 0;
    if (idle >= kSendTimeoutMs) {
      errno = ETIMEDOUT;
      return 0;
    }
    struct pollfd p = {d->Fd, POLLOUT, 0};
    if (poll(&p, 1, kSendSliceMs) == 0) idle += kSendSliceMs;
  }
  return 1;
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
  CloseConnection(d);
  atomic_store(&d->Stopping, 0);
  d->Used = 1;
  d->Number = number;
  d->Port = 0;
  d->Target[0] = '\0';
  char text[QV_PARAM_TEXT_SIZE + 1];
  int32_t value = 0;
  if (Param(number, QV_PARAM_HOST, &value, text, sizeof text)) {
    snprintf(d->Target, sizeof d->Target, "%s", text);
    d->Port = value;
  }
#ifdef QV_ESC_PRINTER
  value = 0;
  if (Param(number, 1, &value, text, sizeof text) && text[0]) LoadEscapeFile(&d->Esc, text);
  else if (access("escape.dat", R_OK) == 0) LoadEscapeFile(&d->Esc, "escape.dat");
  else LoadEscapeFile(&d->Esc, "escape.txt");
#endif
  OpenTarget(d);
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
    OpenTarget(d);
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
  int ok = 0;
  const unsigned char* data = (const unsigned char*)text;
  size_t size = (size_t)length;
#ifdef QV_ESC_PRINTER
  unsigned char* translated = Translate(&d->Esc, text, size, &size);
  data = translated;
  if (!translated) SetError(2, "out of memory");
  else
#endif
  if (!OpenTarget(d)) {
    SetError(3, d->Reason);
  } else if (d->Port > 0) {
    ok = SendAll(d, data, size);
    if (!ok) {
      snprintf(d->Reason, sizeof d->Reason, "127.0.0.1:%d: %.200s", d->Port, strerror(errno));
      SetError(4, d->Reason);
      CloseConnection(d);
      atomic_store(&d->Offline, 1);
    }
  } else {
    int fd = OpenOutputFile(d);
    ok = fd >= 0 && WriteAll(fd, data, size);
    if (fd >= 0) close(fd);
    if (!ok) {
      SetReason(d, d->Target, strerror(errno));
      SetError(4, d->Reason);
    }
  }
#ifdef QV_ESC_PRINTER
  free(translated);
#endif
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
