/* The parameters library: drivers ask it for their parameters with
 * "GetParamValue" (and for the bytes of a blob parameter with
 * "GetParamBlob"), and it forwards every request to the source the program
 * gave to "Init" ("InitBlobs"). Without a source every request answers 0. */
#include <stdatomic.h>

#include "devices/drvabi.h"

#define EXPORT __attribute__((visibility("default")))

/* The source and its object, published together. */
typedef struct {
  TQvParamSource Source;
  void* Object;
} TSource;

static TSource gSources[2];
static _Atomic(TSource*) gCurrent;
static int gNext;

EXPORT void Init(TQvParamSource source, void* object) {
  /* The program calls Init at its start, before any driver asks; a later
   * Init switches to the other slot so that a reader never sees half of it. */
  TSource* s = &gSources[gNext];
  gNext ^= 1;
  s->Source = source;
  s->Object = object;
  atomic_store(&gCurrent, source ? s : (TSource*)0);
}

EXPORT int32_t GetParamValue(const char* driver, int32_t number, int32_t id, int32_t* value, char* text,
                             int32_t size) {
  TSource* s = atomic_load(&gCurrent);
  if (!s || !s->Source || !driver) return 0;
  return s->Source(s->Object, driver, number, id, value, text, size) ? 1 : 0;
}

/* The source of blob parameters, published the same way. */
typedef struct {
  TQvParamBlobSource Source;
  void* Object;
} TBlobSource;

static TBlobSource gBlobSources[2];
static _Atomic(TBlobSource*) gBlobCurrent;
static int gBlobNext;

EXPORT void InitBlobs(TQvParamBlobSource source, void* object) {
  TBlobSource* s = &gBlobSources[gBlobNext];
  gBlobNext ^= 1;
  s->Source = source;
  s->Object = object;
  atomic_store(&gBlobCurrent, source ? s : (TBlobSource*)0);
}

EXPORT int32_t GetParamBlob(const char* driver, int32_t number, int32_t id, const uint8_t** data, int32_t* length) {
  TBlobSource* s = atomic_load(&gBlobCurrent);
  if (!s || !s->Source || !driver || !data || !length) return 0;
  return s->Source(s->Object, driver, number, id, data, length) ? 1 : 0;
}
