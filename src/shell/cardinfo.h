#pragma once
// Additional card data for scripts: asked of the station's interface library
// that offers it, else of the cash server, which answers for its own.
#include <cstdint>
#include <string>

namespace qv {

class TReferentItem;

// The library's option that offers card additional information.
constexpr int32_t kCardAddInfoOption = 18;
// The cash-server parameter that lets mode 1 ask at all.
constexpr int32_t kCardAddInfoModeOneParam = 39;

// The answer of interface device intf to request in mode; card is the card's
// item or none. With a library: mode 1 asks nothing while parameter 39 of
// the cash state is off, and an answer code other than 2 is logged, not
// raised. Without one: the cash server's answer, which must not be empty
// (coded error 2145); a failed call raises the remote-call exception.
std::string GetCardAddInfoText(int32_t intf, TReferentItem* card, const std::string& request, int32_t mode);

// The four account values the library keeps for account in mode (asked in
// mode + 8): lines 1 to 4 of the answer as decimal integers, 0 for lines it
// lacks; a line that is no number raises EConvertError.
struct TCardAccountValues {
  int64_t Value[4] = {0, 0, 0, 0};
};
TCardAccountValues GetCardAdditionalValues(int32_t intf, int32_t mode, int64_t account);

// The four account sums of a period: the library answers in hundredths.
void InterfaceGetAccountSum(int32_t intf, int64_t account, int32_t period, double& sum1, double& sum2, double& sum3,
                            double& sum4);

}  // namespace qv
