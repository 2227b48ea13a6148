#pragma once
/* The C interface of our device driver libraries, keyboard libraries and the
 * parameters library (shared objects loaded from the drivers folder).
 *
 * Every entry is optional; the program looks each one up by its exact name.
 * Integers have fixed widths, a Boolean is an int32_t (0 false, anything else
 * true), and the device handle and the task handle are 64 bits wide, so a
 * library and the program agree whatever their build. Records that pass only
 * between the program and a library and carry pointers have one layout of
 * ours: natural alignment on a 64-bit build. The status record is shared
 * byte for byte with every driver and is packed.
 *
 * Entries never throw and never call back into the program with an exception
 * pending: failures are result codes, and after a failed call the driver's
 * "QvDrvLastError" (when exported) tells why, on the same thread.
 *
 * Texts that a library writes into a caller's buffer of `size` bytes: the
 * text and its terminating zero when the text is shorter than `size`, else
 * exactly `size` bytes without a terminator. */
#include <stdint.h>

#ifdef __cplusplus
#define QV_DRV_STATIC_ASSERT(e, m) static_assert(e, m)
extern "C" {
#else
#define QV_DRV_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif

/* The layouts with pointers are those of a 64-bit build. */
QV_DRV_STATIC_ASSERT(sizeof(void*) == 8, "driver libraries and the program are 64-bit builds");

/* ---- common ------------------------------------------------------------------------ */

/* "InitDevice": prepares device `number` (the device number of the
 * configuration line, from 0); `task` is the handle of the task that receives
 * the device's signals. The result is the device handle, passed first to every
 * handle-based entry; a keyboard answering QV_DRV_INIT_FAILED is unloaded and
 * fails the start. */
typedef int64_t (*TQvDrvInitDevice)(int32_t number, int64_t task);
#define QV_DRV_INIT_FAILED 255
/* "InitPrinter": the older initialiser, used only without "InitDevice". */
typedef int64_t (*TQvDrvInitPrinter)(int32_t number);

/* "QvDrvLastError": why the last failed call of this thread failed; writes
 * the code and a text of at most `size` bytes (rule above). */
typedef void (*TQvDrvLastError)(int32_t* code, char* text, int32_t size);

/* ---- cash drawers and keyboards ----------------------------------------------------- */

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
 * layer. The answer is the library's own (the program passes it on). A
 * keyboard's "InitDevice" answers a byte: 0 to 254, or QV_DRV_INIT_FAILED. */
typedef int32_t (*TQvKbdSetVirtualCode)(int32_t device, int32_t key, int32_t table, int32_t code, int32_t kind,
                                        int32_t level);

/* ---- printers and other devices --------------------------------------------------- */

/* The device status record, 2064 bytes, little-endian. The caller sets Size
 * (2064 for the whole record; older callers send less) and the driver fills
 * at most Size bytes. */
#pragma pack(push, 1)
typedef struct TQvDrvStatus {
  int32_t Size;
  uint8_t Offline;   /* non-zero: the device is off-line */
  uint8_t Busy;      /* non-zero: the device is busy */
  uint8_t Failure;   /* read when Offline is set: a failure rather than off-line */
  uint8_t Slip;      /* read when on-line: slip paper in */
  uint8_t Reserved[4];
  int32_t Protocol;  /* 1: the caller speaks the XML status protocol (see GetStatus) */
  char Text[2048];   /* zero-terminated status text, also the fallback XML status */
} TQvDrvStatus;
#pragma pack(pop)
#define QV_DRV_STATUS_SIZE 2064
#define QV_DRV_STATUS_TEXT_SIZE 2048
QV_DRV_STATIC_ASSERT(sizeof(TQvDrvStatus) == QV_DRV_STATUS_SIZE, "the status record is 2064 bytes");
QV_DRV_STATIC_ASSERT(__builtin_offsetof(TQvDrvStatus, Offline) == 4 && __builtin_offsetof(TQvDrvStatus, Slip) == 7 &&
                         __builtin_offsetof(TQvDrvStatus, Protocol) == 12 &&
                         __builtin_offsetof(TQvDrvStatus, Text) == 16,
                     "status record offsets");

/* "GetStatus": fills the record up to its Size. Drivers answer it at any
 * time, also while "Printing" runs on another thread. */
typedef void (*TQvDrvGetStatus)(int64_t handle, TQvDrvStatus* status);
/* "GetStatusXML": fills the record and writes a zero-terminated XML text into
 * `buffer` of *length bytes; `reserved` is 0. */
typedef void (*TQvDrvGetStatusXML)(int64_t handle, TQvDrvStatus* status, char* buffer, int32_t* length,
                                   int32_t reserved);
/* "Printing": prints `length` bytes of `text` (escape codes included). */
typedef void (*TQvDrvPrinting)(int64_t handle, const char* text, int32_t length);
/* "PrintingWithRes": the same; 0 when printing failed. */
typedef int32_t (*TQvDrvPrintingWithRes)(int64_t handle, const char* text, int32_t length);
/* "ExtPrintData": a job's parameter document (zero-terminated XML) with the
 * text inside; 0 when printing failed. */
typedef int32_t (*TQvDrvExtPrintData)(int64_t handle, const char* xml);
/* "CancelPrint": cancels the current job; the value goes back to the caller. */
typedef int32_t (*TQvDrvCancelPrint)(int64_t handle);
/* "Done": called once when the device is shut down. */
typedef void (*TQvDrvDone)(int64_t handle);
/* "ProgramPrinter": programs the device. */
typedef void (*TQvDrvProgramPrinter)(int64_t handle, int32_t param);
/* "PrintersStarted": called once after every device of the station started. */
typedef void (*TQvDrvPrintersStarted)(int64_t handle);
/* "NewGetFlags": the capability flags (bit i: operation i of the operation
 * names); "GetFlags" is read only without "NewGetFlags". */
typedef uint32_t (*TQvDrvNewGetFlags)(int64_t handle);
typedef uint32_t (*TQvDrvGetFlags)(void);

/* The fiscal record handed to "FiscDocument", zeroed before each document. */
typedef struct TQvDrvFiscalRecord {
  int32_t Size;             /* sizeof(TQvDrvFiscalRecord) */
  int32_t DocType;          /* operation index of the operation names */
  int32_t DocParam;         /* from the caller */
  int32_t MainTextLength;
  const char* MainText;     /* zero-terminated */
  const char* SecondText;   /* zero-terminated */
  int32_t SecondTextLength;
  int32_t CheckNumber;      /* written by the driver */
  const char* BarcodeText;  /* the barcode blocks joined by CR LF, or NULL */
  int32_t ShiftNumber;      /* written */
  int32_t Flags;            /* from the caller */
  char ExternalID[256];     /* written, zero-terminated */
  char ErrorText[256];      /* written, zero-terminated */
  int64_t SalesSum;         /* written */
  int32_t DocNumber;        /* written */
  uint8_t ShiftOpen;        /* written */
  uint8_t Drawer;           /* 255 none, else the drawer number */
  uint8_t Reserved[2];
  char* ResultText;         /* written by the driver (its own memory), may stay NULL */
  int32_t InfoValue1;       /* the document information record's two values */
  int32_t InfoValue2;
} TQvDrvFiscalRecord;
/* "FiscDocument": 0 when the document failed. */
typedef int32_t (*TQvDrvFiscDocument)(int64_t handle, TQvDrvFiscalRecord* record);
/* "FiscGetExtID": the external identifier of the last fiscal document into a
 * 256-byte buffer, and whether the shift is open. */
typedef int32_t (*TQvDrvFiscGetExtID)(int64_t handle, char* id256, int32_t* shiftOpen);

/* "SetCallbacks": hands the driver the program's two callbacks (called on a
 * thread of its own). The driver may call them from any thread; the call
 * returns when the program has done the request. `module` of the general
 * callback is any address inside the calling library: the program finds the
 * device by it and `number`. */
typedef void (*TQvDrvGeneralCallback)(void* module, int32_t number, int32_t kind, int64_t reserved, void* record);
typedef void (*TQvDrvPropertyCallback)(const char* kind, const char* ident, const char* path, char* result,
                                       int32_t size);
typedef void (*TQvDrvSetCallbacks)(int32_t number, TQvDrvGeneralCallback general, TQvDrvPropertyCallback property);

/* Request kinds of the general callback. The records without pointers (the
 * dialog, progress, input, device-signal and window-message requests) are
 * packed records whose byte layout is fixed; those that carry pointers have
 * the layouts below. A short string is a length byte and up to 255 bytes. */
enum {
  QV_CB_MESSAGE_DIALOG = 1,
  QV_CB_PROGRESS = 2,
  QV_CB_INPUT_BOX = 3,
  QV_CB_REGISTER_MENU = 4,
  QV_CB_LOG_RECORD = 5,
  QV_CB_PRINT_OTHER = 7,
  QV_CB_DEVICE_SIGNAL = 8,
  QV_CB_WINDOW_MESSAGE = 9,
  QV_CB_XML_QUERY = 10
};
/* Kind 5: a line of the driver's log (types 1 "Error" .. 9 "BinOut"). */
typedef struct TQvDrvLogRecord {
  int32_t Size; /* sizeof(TQvDrvLogRecord) */
  int32_t Type;
  const char* Text;         /* zero-terminated UTF-8 */
  const uint8_t* Data;      /* binary data or NULL */
  int32_t DataLength;
} TQvDrvLogRecord;
/* Kind 7: print an XML document on another printer. */
typedef struct TQvDrvPrintOtherRecord {
  int32_t Size; /* sizeof(TQvDrvPrintOtherRecord) */
  uint8_t Printer[256];     /* target printer name, short string */
  const char* Xml;          /* zero-terminated document */
  uint8_t Success;          /* written */
  uint8_t ErrorText[256];   /* written, short string */
  uint8_t Flag;
  int32_t TimeoutMs;
} TQvDrvPrintOtherRecord;
/* Kind 10: an XML query; the answer goes into the driver's buffer. */
typedef struct TQvDrvXmlQueryRecord {
  int32_t Size; /* sizeof(TQvDrvXmlQueryRecord) */
  const char* Request;      /* zero-terminated */
  char* Answer;             /* written, zero-terminated */
  int32_t AnswerSize;
} TQvDrvXmlQueryRecord;

/* ---- driver menus ------------------------------------------------------------------- */

/* One item of a driver's service menu, registered with request
 * QV_PARAM_REGISTER_MENU of the parameters library: the record goes as the
 * request's text buffer, its size as the size, and the program writes the
 * item's handle into it. A record with an empty caption removes the item of
 * its Handle. Texts are short strings (a length byte, then the bytes). */
struct TQvDrvMenuRecord;
/* The item's operation: `params` is the dialog's answer (dates as YYYYMMDD
 * joined by ";", numbers, a text); a zero-terminated file name written into
 * `fileName` (261 bytes) names a file whose content the program prints. */
typedef void (*TQvDrvMenuCallback)(struct TQvDrvMenuRecord* record, const char* params, char* fileName);
typedef struct TQvDrvMenuRecord {
  int32_t Size;      /* sizeof(TQvDrvMenuRecord) */
  int32_t Handle;    /* written by the program; for a removal the item to remove */
  int32_t Parent;    /* 0: the device's own root item */
  int32_t Reserved1;
  TQvDrvMenuCallback Callback; /* or NULL */
  int32_t Purpose;   /* printer purpose whose device is locked while it runs; 0 none */
  uint8_t Caption[84];         /* at most 83 characters; empty: removal */
  int32_t DialogType;          /* 0 none, 1 date interval, 2 number interval, 3 one date, 4 one number, 5 one string */
  uint8_t DialogCaption[256];  /* at most 255 characters */
  int32_t Reserved2;
  int32_t Right;     /* the operation (a user right) the item needs; 0 none */
} TQvDrvMenuRecord;
#define QV_PARAM_REGISTER_MENU (-8)
#define QV_DRV_MENU_FILE_NAME_SIZE 261

/* ---- bank terminals (device class 2130) -------------------------------------------- */

/* The transaction record: 1144 bytes, opaque but for a few fields. Text
 * outputs are a pointer and a length that the driver sets to memory it keeps;
 * the program copies the text at once. */
#define QV_DRV_TRANSACTION_SIZE 1144
typedef void (*TQvDrvTerminalAuthorize)(int64_t handle, const char* data, int32_t dataLength, int64_t amountA,
                                        uint8_t* record, int64_t amountB, int32_t flag, int64_t* result,
                                        const char** text, int32_t* textLength);
typedef void (*TQvDrvTerminalAuthorizeEx)(int64_t handle, const char* data, int32_t dataLength, int64_t amountA,
                                          uint8_t* record, int64_t amountB, int32_t flag, int64_t* result,
                                          const char** text, int32_t* textLength, const char** text2,
                                          int32_t* text2Length);
/* "TerminalConfirm", "TerminalAfterPrintConfirm", "TerminalVoid",
 * "TerminalAfterPrintVoid". */
typedef void (*TQvDrvTerminalConfirm)(int64_t handle, uint8_t* record, const char** text, int64_t amountA,
                                      int64_t amountB, int32_t* textLength);
/* "TerminalConfirmEx", "TerminalVoidEx". */
typedef void (*TQvDrvTerminalConfirmEx)(int64_t handle, uint8_t* record, const char** text2, int64_t amountA,
                                        int64_t amountB, int32_t* text2Length, const char** text1,
                                        int32_t* text1Length);
typedef void (*TQvDrvTerminalAbort)(int64_t handle, uint8_t* record, const char** text, int64_t amountA,
                                    int64_t zero, int32_t* textLength);
typedef void (*TQvDrvTerminalCloseShift)(int64_t handle, const char** text, int32_t* textLength);
/* "TerminalXMLCall": the XML protocol; *answer is set to a zero-terminated
 * text the driver keeps (until its next call on this device). */
typedef void (*TQvDrvTerminalXMLCall)(int32_t number, const char* request, const char** answer);
typedef void (*TQvDrvTerminalXMLAbort)(int64_t handle, const char* text);

/* ---- the parameters library ("PARAMORA.DLL", libPARAMORA.so) ------------------------- */

/* The program's parameter source: the configured value of parameter `id` of
 * device (`driver`, `number`), or a low-level request (negative ids, names
 * beginning with "*"). *value and `text` (a buffer of `size` bytes, rule
 * above) are in and out. Non-zero when the value was produced. It never
 * throws. */
typedef int32_t (*TQvParamSource)(void* object, const char* driver, int32_t number, int32_t id, int32_t* value,
                                  char* text, int32_t size);
/* "Init": the source that "GetParamValue" forwards to. */
typedef void (*TQvParamoraInit)(TQvParamSource source, void* object);
/* "GetParamValue": forwards to the source given to "Init"; 0 without one. */
typedef int32_t (*TQvParamoraGetParamValue)(const char* driver, int32_t number, int32_t id, int32_t* value,
                                            char* text, int32_t size);
/* A configured parameter (id 0 and up) answers its stored number as the value
 * and its stored text; a blob parameter answers the value 0 and the text made
 * of the byte 1 and the decimal count of its bytes, which "GetParamBlob"
 * hands over (their address does not fit the 4-byte value). */

/* The program's source of blob parameters: the bytes of blob parameter `id`
 * of device (`driver`, `number`) by address and count. Non-zero for a blob
 * parameter. It never throws. */
typedef int32_t (*TQvParamBlobSource)(void* object, const char* driver, int32_t number, int32_t id,
                                      const uint8_t** data, int32_t* length);
/* "InitBlobs": the source that "GetParamBlob" forwards to. */
typedef void (*TQvParamoraInitBlobs)(TQvParamBlobSource source, void* object);
/* "GetParamBlob": a blob parameter's bytes, pointer and count: *data points
 * to *length bytes that stay the program's, unchanged until the device is
 * done ("Done"); copy what you keep longer. Non-zero for a blob parameter; 0
 * for any other parameter, an unknown device or without a source. */
typedef int32_t (*TQvParamoraGetParamBlob)(const char* driver, int32_t number, int32_t id, const uint8_t** data,
                                           int32_t* length);

/* The parameter id that asks for the line's host: text = HostName, value = HostNum. */
#define QV_PARAM_HOST (-1)
/* Text capacity of the parameter requests. */
#define QV_PARAM_TEXT_SIZE 255

/* ---- file output ------------------------------------------------------------------ */

/* The environment variable through which the program tells its drivers the
 * folder their printouts go to ("printouts" in the station's data folder), an
 * absolute path; without it a driver keeps its printouts in the folder
 * "printouts" beside its library. The program sets it once, before any
 * library is loaded. */
#define QV_PRINTOUT_FOLDER_ENV "QV_PRINTOUT_FOLDER"


/* ---- the converter of XML print documents ("Glyphmorph.DLL", libGlyphmorph.so) ---------- */

/* "ConvertXMLToPRN": turns a zero-terminated XML print document into printer
 * text of the print engine's code scheme (ESC and a code byte of the escape
 * table). Non-zero on success: *memory is then a block from malloc of *size
 * bytes (NULL when the text is empty) that the caller frees. */
typedef int32_t (*TQvGlyphConvertXMLToPRN)(const char* xml, char** memory, int32_t* size);
/* "ConvertPRNToXML": the other way; the same memory rule. */
typedef int32_t (*TQvGlyphConvertPRNToXML)(const char* text, int32_t length, char** memory, int32_t* size);
/* "SetXMLToPRNCharset": the charset of the printer text (0: as given). Its
 * presence marks a converter of the current generation. */
typedef void (*TQvGlyphSetXMLToPRNCharset)(int32_t charset);

#ifdef __cplusplus
}
#endif
