#pragma once
// Graphic layouts (IsGraphMaket) are printed by the report library
// "Repvane4.dll", loaded from the drivers folder at the first graphic print.
// The print hands it the layout's body (the blob "Maket") and the job data,
// once the job data has read as a data source; the library asks back
// through three callbacks: classes, classifier items and values (the
// current layout's name, the copies, the restaurant, reference paths).
// One graphic print runs at a time in the process.
#include <cstdint>
#include <string>

namespace qv::printdoc {

// The library's entry points and the callbacks it receives, C calling
// convention, in their argument order.
extern "C" {
using TRepClassesCallback = void (*)(const char* name, int32_t index, void** result);
using TRepClassifierCallback = void (*)(const char* collectionName, int32_t code, void** result);
using TRepValueCallbackEx2 = void (*)(const char* name, const char* context, char* dest, int32_t size,
                                      int32_t* handled);
using TRepValueCallbackEx = void (*)(int32_t unused, const char* name, char* dest, int32_t size, int32_t* handled);
using TRepValueCallback = void (*)(const char* name, char* dest, int32_t size);

using TRepPrintMaket = int32_t (*)(char* layout, int32_t layoutLength, const char* data, int32_t dataLength,
                                   int32_t flag, const char* printer, const char* reservePrinter);
using TRepGetVersion = void (*)(char* buffer, int32_t size);
using TRepSetCallBacksEx2 = void (*)(TRepClassesCallback, TRepClassifierCallback, TRepValueCallbackEx2);
using TRepSetCallBacksEx = void (*)(TRepClassesCallback, TRepClassifierCallback, TRepValueCallbackEx);
using TRepSetCallBacks = void (*)(TRepClassesCallback, TRepClassifierCallback, TRepValueCallback);
}

inline constexpr const char* kReportLibraryName = "Repvane4.dll";
inline constexpr const char* kReportLibraryMinVersion = "1.0.3.4";

// Prints the graphic layout with the job data on the printer (or its
// reserve) in copies. Nothing for a layout that is not graphic. Failures:
// the layout collection's missing item (406), the library not loadable
// (657), an entry point or every callback setter missing (658), a version
// below 1.0.3.4 (2063), job data that does not read (489). The library's own
// answer is only logged.
void PrintGraphicMaket(int32_t maketIdent, const std::string& jobData, const std::string& printer,
                       const std::string& reservePrinter, int32_t copies, bool flag);

// The callbacks as the library receives them (the tests call them too).
// They never throw.
extern "C" {
void RepClassesCallback(const char* name, int32_t index, void** result);
void RepClassifierCallback(const char* collectionName, int32_t code, void** result);
void RepValueCallbackEx2(const char* name, const char* context, char* dest, int32_t size, int32_t* handled);
void RepValueCallbackEx(int32_t unused, const char* name, char* dest, int32_t size, int32_t* handled);
void RepValueCallback(const char* name, char* dest, int32_t size);
}

// Module start: "RPCPrintFR4Maket" prints through PrintGraphicMaket (answers
// a line for the start-up log). The end unloads a loaded library.
std::string InitGraphicPrintModule();
void DoneGraphicPrintModule();

}  // namespace qv::printdoc
