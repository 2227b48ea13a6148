#pragma once
/* The C interface of device driver and keyboard libraries (shared objects
 * loaded from the drivers folder). Every entry is optional; the program looks
 * each one up by its name. Integers have fixed widths and the task handle is
 * 64 bits wide, so a library and the program agree whatever their build.
 * Entries never throw: failures are result codes. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "InitDevice": prepares device `number` (the device number of the
 * configuration line, from 0); `task` is the handle of the task that receives
 * the device's signals. The result is kept; a keyboard answering
 * QV_DRV_INIT_FAILED is unloaded and fails the start. */
typedef int32_t (*TQvDrvInitDevice)(int32_t number, int64_t task);
#define QV_DRV_INIT_FAILED 255

/* "OpenDrawer" (cash drawers): opens drawer `number`. QV_DRV_OK, or
 * QV_DRV_NO_PRIVILEGE when the system refuses the port access, or another
 * negative code. */
typedef int32_t (*TQvDrvOpenDrawer)(int32_t number);
/* "IsDrawerOpened" (cash drawers): 1 when drawer `number` is open, 0 when it
 * is closed. */
typedef int32_t (*TQvDrvIsDrawerOpened)(int32_t number);
#define QV_DRV_OK 0
#define QV_DRV_NO_PRIVILEGE (-2)

/* "SetVirtualCode" (keyboards): binds key `key` of keyboard `device` to a
 * code: table 0 is the object table, 1 the character table; `kind` is the
 * object's kind or 255 for a character; `level` 0 the main, 1 the alternative
 * layer. */
typedef void (*TQvKbdSetVirtualCode)(int32_t device, int32_t key, int32_t table, int32_t code, int32_t kind,
                                     int32_t level);

#ifdef __cplusplus
}
#endif
