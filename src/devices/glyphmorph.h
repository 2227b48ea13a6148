#pragma once
// The converter of XML print documents into printer text: the library
// "Glyphmorph.DLL" (libGlyphmorph.so in the drivers folder), bound on first
// use and unloaded at the printer module's end. Driver menus and the
// drivers' print-on-another-printer requests print through it.
#include <string>

namespace qv {

// The printer text of an XML print document. A converter that cannot be
// bound, or a conversion that fails, raises when raise is set ("Can not load
// Glyphmorph.DLL", "Old Glyphmorph.DLL, need version 7.0.52.0 or higer",
// "External exception converting Unfiscal commands to PRN") and gives an
// empty text otherwise. A binding that failed once is not tried again.
std::string ConvertXMLToPRNText(const std::string& xml, bool raise);

// Unloads the converter; the next conversion binds it again.
void UnloadGlyphmorph();

}  // namespace qv
