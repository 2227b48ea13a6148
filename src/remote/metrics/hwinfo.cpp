/*
 * Describes the machine as XML: processors, memory, operating system and fixed disks, each read
 * from the platform layer when asked. GetHardwareInfoXml builds a document of its own around
 * FillHardwareXMLInfo, which can also add the same description to a caller's node. Nothing is
 * cached between calls.
 */
#include "remote/metrics/hwinfo.h"

#include <sstream>
#include <vector>

#include "base/object/sysutils.h"
#include "platform/machine.h"

namespace qv {

namespace {

constexpr uint64_t kMiB = 1048576;

// The cast picks one pugixml overload whatever integer type uint64_t is on the platform.
void Attr(pugi::xml_node node, const char* name, uint64_t value) {
  node.append_attribute(name).set_value(static_cast<unsigned long long>(value));
}

}  // namespace

// Splits the packed signature into four-bit fields. For family 6 the bits from 16 up become the
// model's high digit: 0x906EA gives stepping 10, family 6 and model 0x9E (158).
TCpuSignature DecodeCpuSignature(uint32_t signature) {
  TCpuSignature s;
  s.Stepping = signature & 0xF;
  s.Model = (signature >> 4) & 0xF;
  s.Family = (signature >> 8) & 0xF;
  s.ProcessorType = (signature >> 12) & 0xF;
  if (s.Family == 6) s.Model |= ((signature >> 16) & 0xF) << 4;
  if (s.Family == 15) s.Family += (signature >> 20) & 0xF;
  return s;
}

void FillHardwareXMLInfo(pugi::xml_node parent) {
  // pugixml ignores appends to a null node, so without this check the description would be lost
  // silently.
  if (!parent) throw Exception("ParentXMLNode = Nil in FillHardwareXMLInfo");
  // A parent already named HARDWAREINFO is filled directly, which keeps GetHardwareInfoXml from
  // nesting two of them. Filling the same node twice appends a second set of sections.
  pugi::xml_node root = std::string_view(parent.name()) == "HARDWAREINFO" ? parent : parent.append_child("HARDWAREINFO");

  pugi::xml_node cpus = root.append_child("CPUSLIST");
  // Counted apart from the CPU elements below, which cover just the indexes the thread's affinity
  // yields, so the two numbers can differ.
  Attr(cpus, "CpuCount", uint64_t(platform::ProcessorCount()));
  std::vector<int> allowed;
  if (platform::ThreadAffinity(allowed))
    for (int index : allowed) {
      // Bit numbers of the affinity mask as the description has always counted them.
      if (index > 30) break;
      const platform::TProcessorId id = platform::ReadProcessorId(index);
      const TCpuSignature s = DecodeCpuSignature(id.Signature);
      pugi::xml_node cpu = cpus.append_child("CPU");
      Attr(cpu, "Index", uint64_t(index));
      cpu.append_attribute("Vendor").set_value(id.Vendor.c_str());
      Attr(cpu, "ProcessorType", s.ProcessorType);
      Attr(cpu, "Family", s.Family);
      Attr(cpu, "Model", s.Model);
      Attr(cpu, "Stepping", s.Stepping);
    }

  pugi::xml_node ram = root.append_child("RAM");
  const uint64_t total = platform::TotalPhysicalMemory();
  Attr(ram, "TotalPhysBytes", total);
  // Whole mebibytes, rounded down: 1048575 bytes give 0.
  Attr(ram, "TotalPhysM", total / kMiB);

  pugi::xml_node os = root.append_child("OS");
  const platform::TOsRelease release = platform::OsRelease();
  Attr(os, "MajorVersion", uint64_t(release.Major));
  Attr(os, "MinorVersion", uint64_t(release.Minor));
  Attr(os, "BuildNumber", uint64_t(release.Build));
  os.append_attribute("CSDVersion").set_value("");

  pugi::xml_node disks = root.append_child("HDDSLIST");
  for (const std::string& name : platform::FixedDiskRoots()) {
    pugi::xml_node hdd = disks.append_child("HDD");
    hdd.append_attribute("Name").set_value(name.c_str());
    uint64_t size = 0, available = 0;
    // A disk whose space cannot be read stays in the list with its name alone, so readers must
    // accept an HDD without sizes.
    if (!platform::DiskSpace(name, size, available)) continue;
    Attr(hdd, "TotalSpaceBytes", size);
    Attr(hdd, "FreeSpaceBytes", available);
    Attr(hdd, "TotalSpaceM", size / kMiB);
    Attr(hdd, "FreeSpaceM", available / kMiB);
  }
}

std::string GetHardwareInfoXml() {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version").set_value("1.0");
  decl.append_attribute("encoding").set_value("utf-8");
  FillHardwareXMLInfo(doc.append_child("HARDWAREINFO"));
  std::ostringstream out;
  // Raw format writes no indentation or line breaks between the elements.
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace qv
