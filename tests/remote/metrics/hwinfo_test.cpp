// The hardware description: the signature's fields, and the document of
// this machine with the processors the thread may run on.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "remote/metrics/hwinfo.h"

namespace qv {
namespace {
namespace hardware_info {

TEST(HardwareInfo, SignaturesDecodeIntoTypeFamilyModelAndStepping) {
  const struct {
    uint32_t Signature;
    TCpuSignature Fields;  // type, family, model, stepping
  } cases[] = {
      {0x000906EA, {0, 6, 0x9E, 0xA}},  // family 6 takes the extended model
      {0x00000F29, {0, 15, 2, 9}},      // family 15 without an extended family
      {0x00A20F12, {0, 15 + 0xA, 1, 2}},  // family 15 adds the extended family, model stays
      {0x00031543, {1, 5, 4, 3}},       // other families ignore both extensions
      {0, {0, 0, 0, 0}},                // no identification instruction
  };
  for (const auto& c : cases) {
    const TCpuSignature s = DecodeCpuSignature(c.Signature);
    EXPECT_EQ(s.ProcessorType, c.Fields.ProcessorType) << std::hex << c.Signature;
    EXPECT_EQ(s.Family, c.Fields.Family) << std::hex << c.Signature;
    EXPECT_EQ(s.Model, c.Fields.Model) << std::hex << c.Signature;
    EXPECT_EQ(s.Stepping, c.Fields.Stepping) << std::hex << c.Signature;
  }
}

TEST(HardwareInfo, TheDocumentListsTheAllowedProcessorsMemorySystemAndDisks) {
  const int count = platform::ProcessorCount();
  std::vector<int> allowed;
  ASSERT_TRUE(platform::ThreadAffinity(allowed));
  // Narrowed to two processors (0 and the last one allowed) on a thread of
  // our own, as an operator's affinity setting would.
  std::vector<int> narrowed{allowed.front()};
  if (allowed.size() > 1) narrowed.push_back(allowed.back());
  std::string xml;
  std::thread([&] {
    ASSERT_TRUE(platform::SetThreadAffinity(narrowed));
    xml = GetHardwareInfoXml();
  }).join();
  ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><HARDWAREINFO>", 0), 0u) << xml;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  pugi::xml_node root = doc.child("HARDWAREINFO");
  std::vector<std::string> order;
  for (pugi::xml_node n : root.children()) order.push_back(n.name());
  EXPECT_EQ(order, (std::vector<std::string>{"CPUSLIST", "RAM", "OS", "HDDSLIST"}));

  pugi::xml_node cpus = root.child("CPUSLIST");
  EXPECT_EQ(cpus.attribute("CpuCount").as_int(), count);
  std::vector<int> listed;
  for (pugi::xml_node cpu : cpus.children("CPU")) {
    listed.push_back(cpu.attribute("Index").as_int());
#if defined(__x86_64__)
    EXPECT_EQ(std::string(cpu.attribute("Vendor").value()).size(), 12u);
    EXPECT_GT(cpu.attribute("Family").as_uint(), 0u);
#endif
  }
  EXPECT_EQ(listed, narrowed);

  pugi::xml_node ram = root.child("RAM");
  EXPECT_GT(ram.attribute("TotalPhysBytes").as_ullong(), 0u);
  EXPECT_EQ(ram.attribute("TotalPhysM").as_ullong(), ram.attribute("TotalPhysBytes").as_ullong() / 1048576);
  pugi::xml_node os = root.child("OS");
  EXPECT_GT(os.attribute("MajorVersion").as_int(), 2);
  EXPECT_TRUE(os.attribute("CSDVersion"));
  EXPECT_STREQ(os.attribute("CSDVersion").value(), "");
  for (pugi::xml_node hdd : root.child("HDDSLIST").children("HDD")) {
    EXPECT_EQ(std::string(hdd.attribute("Name").value()).rfind('/', 0), 0u);
    if (hdd.attribute("TotalSpaceBytes")) {
      EXPECT_EQ(hdd.attribute("FreeSpaceM").as_ullong(), hdd.attribute("FreeSpaceBytes").as_ullong() / 1048576);
    }
  }
}

TEST(HardwareInfo, AnExistingHardwareNodeIsFilledAndAnyOtherGetsOne) {
  pugi::xml_document doc;
  pugi::xml_node own = doc.append_child("HARDWAREINFO");
  FillHardwareXMLInfo(own);
  EXPECT_TRUE(own.child("CPUSLIST"));
  EXPECT_FALSE(own.child("HARDWAREINFO"));
  pugi::xml_node other = doc.append_child("Station");
  FillHardwareXMLInfo(other);
  EXPECT_TRUE(other.child("HARDWAREINFO").child("RAM"));
  EXPECT_THROW(FillHardwareXMLInfo(pugi::xml_node()), std::exception);
}

}  // namespace hardware_info
}  // namespace
}  // namespace qv
