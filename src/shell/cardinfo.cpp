/*
 * Fetches additional card data as text and reads account sums out of it. GetCardAddInfoText
 * chooses the route: the interface library when one offers the option, else a remote call to the
 * cash server. GetCardAdditionalValues builds the account request on top of it and splits the
 * answer into lines, and InterfaceGetAccountSum scales those values.
 */
#include "shell/cardinfo.h"

#include <charconv>

#include "base/errors/coded.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "devices/intfsupp.h"
#include "orders/cashstate.h"
#include "refs/model/referent.h"
#include "shell/kernelbind.h"
#include "shell/shellsvc.h"

namespace qv {

namespace {

// The library's answer code for a call it has done.
constexpr int32_t kCardAddInfoDone = 2;
constexpr char kCardAddInfoCall[] = "RPCInterfaceCardAddInfo";

tErrorDescriptor erEmptyRPCAnswer{.Code = 2145, .SkipOSError = true,
                                  .Text = "Error on RPC call for \"%s\""};

// A text the library sizes through the program's callback (realloc'd there).
struct TAnswerText {
  // The library's buffer comes from realloc, so it is released with free, also when an exception
  // leaves the function.
  ~TAnswerText() { std::free(Text.Data); }
  QvText Text;
};

int64_t ParseAccountValue(const std::string& line) {
  int64_t v = 0;
  const char* first = line.data();
  const char* last = first + line.size();
  // from_chars accepts a minus sign but no plus, so a leading plus is skipped by hand. Empty text,
  // a lone "+" and trailing characters such as "12x" all raise.
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, v);
  if (first == last || ec != std::errc() || end != last)
    throw EConvertError("'" + line + "' is not a valid integer value");
  return v;
}

}  // namespace

std::string GetCardAddInfoText(int32_t intf, TReferentItem* card, const std::string& request, int32_t mode) {
  const int32_t cardRef = card ? card->GetIdent() : 0;
  if (iQV7CommonInterface* lib = GetInterfaceForOption(intf, kCardAddInfoOption)) {
    // Card items have no state of their own here: the station's state rules.
    TCashState* state = GetCurrentCashState();
    if (mode == 1 && !(state && state->GetParamBool(kCardAddInfoModeOneParam))) return std::string();
    TAnswerText answer;
    // Libraries reach items through the callback's look-ups by ident; no item
    // object is handed over.
    const int32_t code = lib->GetCardAddInfo(nullptr, mode, request.c_str(), &answer.Text);
    if (code != kCardAddInfoDone) {
      // Logged as the library's error; the script goes on with its answer.
      try {
        LogInterfaceError(lib, code, "GetCardAddInfo");
      } catch (const std::exception&) {
        // An error while logging must not cost the script its answer, but a request to end the
        // task has to get through.
        RethrowIfTaskTerminate();
      }
    }
    // The length comes from the library, not from a terminating zero; no buffer means an empty
    // answer.
    return answer.Text.Data ? std::string(answer.Text.Data, static_cast<size_t>(answer.Text.Length)) : std::string();
  }
  std::string text = request;
  TArrayOfConst args;
  args.Append(VarRecInt(intf));
  args.Append(VarRecInt(cardRef));
  // The argument is made from the address of text, so this local has to live until the call
  // returns.
  args.Append(VarRecAnsiString(&text));
  args.Append(VarRecInt(mode));
  TArrayOfConst results;
  RPCExecVarRec(CashServerName(), kCardAddInfoCall, args, nullptr, LongTimeout(), results);
  if (results.size() == 0) RaiseCodedError(erEmptyRPCAnswer, {std::string(kCardAddInfoCall)});
  return RPCArgToStr(results[0]);
}

TCardAccountValues GetCardAdditionalValues(int32_t intf, int32_t mode, int64_t account) {
  // The request is the byte 3 followed by the account in decimal: account 1234 gives that byte and
  // "1234".
  const std::string request = std::string(1, '\x03') + std::to_string(account);
  const std::string text = GetCardAddInfoText(intf, nullptr, request, mode + 8);
  TCardAccountValues values;
  size_t pos = 0;
  // "100\r\n250" gives 100, 250, 0, 0: the second line ends at the text's end, 8, which moves pos
  // to 10 and stops the loop. An empty line between others raises.
  for (int i = 0; i < 4 && pos < text.size(); ++i) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    values.Value[i] = ParseAccountValue(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return values;
}

void InterfaceGetAccountSum(int32_t intf, int64_t account, int32_t period, double& sum1, double& sum2, double& sum3,
                            double& sum4) {
  const TCardAccountValues v = GetCardAdditionalValues(intf, period, account);
  double* sums[4] = {&sum1, &sum2, &sum3, &sum4};
  // An answer of 12345 becomes 123.45.
  for (int i = 0; i < 4; ++i) *sums[i] = static_cast<double>(v.Value[i]) / 100.0;
}

}  // namespace qv
