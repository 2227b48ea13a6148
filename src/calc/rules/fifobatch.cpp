// The choice of batch for goods sold from partial rests, oldest first.
#include "calc/rules/fifobatch.h"

#include <algorithm>
#include <string_view>

#include "base/errors/errors.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "base/text/varrecut.h"
#include "calc/rules/marking.h"

namespace qv {

namespace {

tErrorDescriptor erKegBeerLeft{.Code = 7075, .SkipOSError = true,
                               .Text = "There are %s liters of beer left in the keg"};
tErrorDescriptor erLitersLeft{.Code = 7081, .SkipOSError = true,
                              .Text = "Not enough goods with GTIN = \"%s\", only %s liters left"};
tErrorDescriptor erPortionsLeft{.Code = 7074, .SkipOSError = true,
                                .Text = "Not enough goods with GTIN = \"%s\", only %s portions available"};

struct TFifoCandidate {
  const TBatchAccountingRest* Rest;
  // Position of the rest's tap in the station's order.
  size_t Position;
  // What the rest still holds once the order's earlier take is counted.
  int64_t Left;
};

std::vector<std::string> SplitGTINs(const std::string& gtins) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start <= gtins.size()) {
    size_t end = gtins.find(';', start);
    if (end == std::string::npos) end = gtins.size();
    std::string_view part(gtins.data() + start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) result.emplace_back(part);
    start = end + 1;
  }
  return result;
}

// The rests that may serve the item, station's tap first, then its reserve
// taps, and on one tap the earliest opened first. A keg on no tap (or on a tap
// outside the station's order, which never gets here) comes after them.
std::vector<TFifoCandidate> EligibleRests(const TBatchAccountingRestList& rests, const TFifoItem& item,
                                          const std::vector<std::string>& gtins, const TFifoSetting& setting) {
  const auto hasKey = [&gtins](const std::string& key) {
    return !key.empty() && std::find(gtins.begin(), gtins.end(), key) != gtins.end();
  };
  std::vector<TFifoCandidate> result;
  for (int32_t i = 0; i < rests.GetCount(); ++i) {
    const TBatchAccountingRest* rest = rests.GetRest(i);
    if (!rest || rest->RestType != item.RestKind || rest->GetFinished()) continue;
    if (!hasKey(rest->GetGTIN()) && !hasKey(rest->MarkingData)) continue;
    size_t position = 0;
    if (rest->TapId != 0 && !setting.TapOrder.empty()) {
      auto it = std::find(setting.TapOrder.begin(), setting.TapOrder.end(), rest->TapId);
      if (it == setting.TapOrder.end()) continue;
      position = size_t(it - setting.TapOrder.begin());
    } else if (!setting.TapOrder.empty()) {
      position = setting.TapOrder.size();
    }
    result.push_back({rest, position, int64_t(rest->RestVolume)});
  }
  std::stable_sort(result.begin(), result.end(), [](const TFifoCandidate& a, const TFifoCandidate& b) {
    if (a.Position != b.Position) return a.Position < b.Position;
    return double(a.Rest->StartDateTime) < double(b.Rest->StartDateTime);
  });
  return result;
}

std::string VolumeText(int64_t volume) { return Format("%.3f", {double(volume) / 1000.0}); }

}  // namespace

TQuantity FifoVolume(const TFifoItem& item, TQuantity quantity) {
  return item.VolumeMeasured ? MulQuantity(quantity, item.Volume) : quantity;
}

std::string FindBatch(const TBatchAccountingRestList& rests, const TFifoItem& item, const std::string& gtins,
                      TQuantity taken, TQuantity quantity, const TFifoSetting& setting) {
  const int64_t need = FifoVolume(item, quantity);
  std::vector<TFifoCandidate> eligible = EligibleRests(rests, item, SplitGTINs(gtins), setting);

  // What the order already takes comes out of the oldest rests first.
  int64_t takenLeft = std::max<int64_t>(FifoVolume(item, taken), 0);
  for (TFifoCandidate& c : eligible) {
    const int64_t used = std::clamp<int64_t>(c.Left, 0, takenLeft);
    c.Left -= used;
    takenLeft -= used;
  }

  // Goods sold by volume are poured from one rest: a rest that cannot hold
  // the need serves only when nothing else can.
  std::vector<TFifoCandidate> candidates;
  const TFifoCandidate* shortRest = nullptr;
  for (const TFifoCandidate& c : eligible) {
    if (item.VolumeMeasured && c.Left < need)
      shortRest = &c;
    else
      candidates.push_back(c);
  }
  if (candidates.empty() && shortRest) candidates.push_back(*shortRest);

  if (item.KegBeer)
    for (const TFifoCandidate& c : candidates) CheckKegState(*c.Rest, setting.Now, setting.KegDocumentDays);

  // Batch groups in the order of their first rest.
  std::vector<std::pair<std::string, int64_t>> groups;
  for (const TFifoCandidate& c : candidates) {
    std::string key = item.SaleMode != msmMarking ? c.Rest->GetGTIN() : c.Rest->MarkingData;
    auto it = std::find_if(groups.begin(), groups.end(), [&key](const auto& g) { return g.first == key; });
    if (it == groups.end())
      groups.emplace_back(std::move(key), std::max<int64_t>(c.Left, 0));
    else
      it->second += std::max<int64_t>(c.Left, 0);
  }
  for (const auto& [key, volume] : groups)
    if (volume >= need) return key;

  if (!groups.empty() && !item.LabeledProduct) {
    const auto& [key, volume] = groups.front();
    if (item.KegBeer)
      RaiseCodedErrorEx(erKegBeerLeft, true, 0, TArrayOfConst{VolumeText(volume)});
    else if (item.VolumeMeasured)
      RaiseCodedErrorEx(erLitersLeft, true, 0, TArrayOfConst{key, VolumeText(volume)});
    else
      RaiseCodedErrorEx(erPortionsLeft, true, 0, TArrayOfConst{key, std::to_string(volume / 1000)});
  }
  return {};
}

}  // namespace qv
