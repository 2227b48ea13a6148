/* The parameters library: drivers ask it for their parameters with
 * "GetParamValue", and it forwards every request to the source the program
 * gave to "Init". Without a source every request answers 0. */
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
