/* The parameters library: drivers ask it for their parameters with
 * "GetParamValue" (and for the bytes of a blob parameter with
 * "GetParamBlob"), and it forwards every request to the source the program
 * gave to "Init" ("InitBlobs"). Without a source every request answers 0. */
#include <stdatomic.h>

#include "devices/drvabi.h"

#define EXPORT __attribute__((visibility("default")))

/* The sources and their objects, published together. */
typedef struct {
  TQvParamSource Source;
  void* Object;
  TQvParamBlobSource Blobs;
  void* BlobsObject;
} TSources;

static TSources gSlots[2];
static _Atomic(TSources*) gCurrent;
static int gNext;

/* The program calls the initialisers at its start, before any driver asks;
 * a later call fills the other slot so that a reader never sees half of it. */
static void Publish(TSources sources) {
  TSources* s = &gSlots[gNext];
  gNext ^= 1;
  *s = sources;
  atomic_store(&gCurrent, s);
}

static TSources Published(void) {
  TSources* s = atomic_load(&gCurrent);
  TSources none = {0, 0, 0, 0};
  return s ? *s : none;
}

EXPORT void Init(TQvParamSource source, void* object) {
  TSources s = Published();
  s.Source = source;
  s.Object = source ? object : (void*)0;
  Publish(s);
}

EXPORT void InitBlobs(TQvParamBlobSource source, void* object) {
  TSources s = Published();
  s.Blobs = source;
  s.BlobsObject = source ? object : (void*)0;
  Publish(s);
}

EXPORT int32_t GetParamValue(const char* driver, int32_t number, int32_t id, int32_t* value, char* text,
                             int32_t size) {
  TSources* s = atomic_load(&gCurrent);
  if (!s || !s->Source || !driver) return 0;
  return s->Source(s->Object, driver, number, id, value, text, size) ? 1 : 0;
}

EXPORT int32_t GetParamBlob(const char* driver, int32_t number, int32_t id, const uint8_t** data, int32_t* length) {
  TSources* s = atomic_load(&gCurrent);
  if (!s || !s->Blobs || !driver || !data || !length) return 0;
  return s->Blobs(s->BlobsObject, driver, number, id, data, length) ? 1 : 0;
}
