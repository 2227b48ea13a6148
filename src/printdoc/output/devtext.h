#pragma once
// The device text of a finished output: what a cash server sends to a
// printer driver. Each row of each buffer, in order, becomes its bytes up to
// the last visible column with trailing blanks cut (escape codes kept),
// wrapped in the named codes of its attributes (W1 ... W2 for double width,
// H1 ... H2 for double height, Color1 ... Color2 for colour) and ended by
// CR LF, so that the last row prints before a cut; with AutoCut the code
// Cut follows. The codes are those of the escape table, which the receipt
// printer driver turns into the device's commands; without a table, or for
// a name the table lacks, the code is left out.
#include <string>

#include "printdoc/output/outbuf.h"

namespace qv::printdoc {

// Appends the device text of every buffer of the printer's output to out.
void AppendDeviceText(const TPDPrinter& printer, std::string& out);
std::string DeviceText(const TPDPrinter& printer);

}  // namespace qv::printdoc
