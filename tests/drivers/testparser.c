/* A card-reader parser library for the tests: input "big" answers 300 (not
 * accepted), "zero" answers 0 (accepted, empty parameter), "open" leaves the
 * buffer without its end; any other input gives "<type>:<device>:<input>". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t ParseInputFunc(int32_t type, int32_t device, const char* input, char* buffer) {
  if (strcmp(input, "big") == 0) return 300;
  if (strcmp(input, "zero") == 0) return 0;
  if (strcmp(input, "open") == 0) {
    memset(buffer, 'A', 256);
    return 5;
  }
  return snprintf(buffer, 256, "%d:%d:%s", type, device, input);
}
