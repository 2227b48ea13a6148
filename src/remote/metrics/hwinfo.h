#pragma once
// The description of the machine the station runs on, the XML document
// "HARDWAREINFO" (processors, memory, system, fixed disks) that the printer
// server sends the cash server when it is ready.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

namespace qv {

// The fields of a processor signature.
struct TCpuSignature {
  uint32_t ProcessorType = 0, Family = 0, Model = 0, Stepping = 0;
};
// Stepping bits 0-3, model 4-7, family 8-11, type 12-15; family 6 takes the
// extended model (bits 16-19) as the model's high bits, family 15 adds the
// low four bits of the extended family (bits 20-23).
TCpuSignature DecodeCpuSignature(uint32_t signature);

// Fills node when it is "HARDWAREINFO", else a new child of that name.
void FillHardwareXMLInfo(pugi::xml_node parent);
// The whole document's text.
std::string GetHardwareInfoXml();

}  // namespace qv
