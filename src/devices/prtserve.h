#pragma once
// The printer server's remote functions and the printer module's start.
//
// The older-form functions are plain calls whose bytes are the arguments in
// order (docs/kernel-protocol.md, "Printer-server plain calls"): a short
// string is a length byte and its characters, integers are little-endian,
// a status record is its Size field and the bytes it covers.

#include <cstdint>
#include <string>

namespace qv {

// What "RPCPrintFR4Maket" hands a graphic layout to: layout ident, job data,
// printer, reserve printer, copies, flag. Set by the print engine's start;
// without it the function fails.
using TGraphicMaketPrint = void (*)(int32_t maketIdent, const std::string& jobData, const std::string& printer,
                                    const std::string& reservePrinter, int32_t copies, bool flag);
void SetGraphicMaketPrint(TGraphicMaketPrint print);

// Registered when the printer module starts: "ISPRINTERSERVERREADY",
// "UnlockAPrinter", "SHOWMESSAGEADIALOGNOTWAIT", "GetStatusAPrinter".
void RegisterModuleStartFunctions();
// Registered at the first start of the printers: the others.
void RegisterPrinterServerFunctions();

// The module's start (the parameters library, the functions above) and end.
void InitPrinterModule();
void DonePrinterModule();

}  // namespace qv
