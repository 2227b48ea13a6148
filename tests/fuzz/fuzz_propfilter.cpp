// Feeds arbitrary text as the "PROPFILTERS" element of a request: the tree
// is built or refused, and a built tree matches an object with a property
// of every kind the filters compare, or fails with a filter error.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "base/object/classes.h"
#include "base/object/variants.h"
#include "remote/xmlapi/propfilter.h"
#include "remote/xmlapi/xmlnodes.h"

namespace qv {
QV_ENUM(TFuzzShade, fzLight, fzDark)
QV_SET_NAME(TFuzzShades, TFuzzShade)

class TFuzzProbe : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TFuzzProbe, tAutoCreatePersistent)
 public:
  int32_t FCount = 7;
  TFuzzShade FShade = fzDark;
  TDateTime FStamp{46000.5};
  double FRatio = 1.75;
  std::string FName = "Tomato soup";
  UTF8String FUtf{std::string("\xEF\xBB\xBF" "Cola 0.5")};
  TFuzzShades FShades;
  int64_t FBig = 5000000000LL;
  std::u16string FWide = u"w7";
  Variant FAny{int32_t(7)};

 protected:
  QV_PROPERTIES {
    QV_FIELD(Count);
    QV_FIELD(Shade);
    QV_FIELD(Stamp);
    QV_FIELD(Ratio);
    QV_FIELD(Name);
    QV_FIELD(Utf);
    QV_FIELD(Shades);
    QV_FIELD(Big);
    QV_FIELD(Wide);
    QV_FIELD(Any);
  }
};
}  // namespace qv

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pugi::xml_document doc;
  if (!doc.load_buffer(data, size)) return 0;
  static qv::TFuzzProbe probe;
  try {
    qv::IPropsFilterPtr filter = qv::MakePropsFilter(doc.child("PROPFILTERS"), nullptr);
    if (filter) filter->Match(&probe);
  } catch (const qv::EXMLError&) {
  } catch (const qv::EXMLCommonError&) {
  }
  return 0;
}
