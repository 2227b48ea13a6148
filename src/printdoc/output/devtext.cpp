#include "printdoc/output/devtext.h"

#include "printdoc/output/escape.h"

namespace qv::printdoc {

namespace {

// ESC and a named code; nothing when the table has no code of that name
// (a space) or no table is loaded.
void AppendCode(uint8_t code, std::string& out) {
  const uint8_t esc = EscapeScheme().EscChar;
  if (esc == 0 || code == 0 || code == ' ') return;
  out.push_back(char(esc));
  out.push_back(char(code));
}

}  // namespace

void AppendDeviceText(const TPDPrinter& printer, std::string& out) {
  const TNamedEscapes& named = NamedEscapes();
  const TOutBufferList& list = *printer.OutBufList();
  for (int b = 0; b < list.Count(); ++b) {
    const TOutBuffer& buf = *list.Items(b);
    for (int row = 0; row < buf.RowCount(); ++row) {
      const uint16_t attr = buf.RowAttr(row);
      if (attr & raDoubleWidth) AppendCode(named.W1, out);
      if (attr & raDoubleHeight) AppendCode(named.H1, out);
      if (attr & raColor) AppendCode(named.Color1, out);
      out += buf.RowText(row);
      if (attr & raColor) AppendCode(named.Color2, out);
      if (attr & raDoubleHeight) AppendCode(named.H2, out);
      if (attr & raDoubleWidth) AppendCode(named.W2, out);
      out += "\r\n";
    }
  }
  if (printer.FAutoCut) AppendCode(named.Cut, out);
}

std::string DeviceText(const TPDPrinter& printer) {
  std::string out;
  AppendDeviceText(printer, out);
  return out;
}

}  // namespace qv::printdoc
