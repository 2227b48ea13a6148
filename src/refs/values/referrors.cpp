/*
 * Turns the framework's failures into reports of the error library. Raising and logging share one
 * path: a descriptor of code and text, with the arguments as TVarRec values, goes to
 * RaiseCodedErrorEx, whose second argument tells the two apart. Area lines go through LogFormatted
 * instead.
 */
#include "refs/values/referrors.h"

#include <typeinfo>
#include <vector>

#include "base/object/assertion.h"
#include "base/tasks/tasks.h"

namespace qv {

// The bound 45 is repeated in the header, so a new code changes both; too few values here would
// leave zero codes at the end.
const int32_t kRefExceptCodes[45] = {361, 366, 370, 371, 372, 373, 376, 377, 378, 379, 380, 383, 384, 387, 390,
                                     392, 393, 394, 399, 402, 403, 405, 406, 409, 412, 413, 414, 415, 418, 422,
                                     423, 425, 426, 427, 428, 429, 430, 433, 437, 439, 440, 447, 448, 453, 460};

void RaiseRefError(int32_t code, const char* text, std::initializer_list<TConstArg> args) {
  tErrorDescriptor d{.Code = code, .Text = text};
  std::vector<TVarRec> v = VarRecViews(args);
  RaiseCodedErrorEx(d, true, 0, TOpenArray(v));
  // The descriptor raises; should the library ever return, the refusal
  // still stands.
  throw EBaseReferentException(Format(text, args));
}

void LogRefError(int32_t code, const char* text, std::initializer_list<TConstArg> args) {
  tErrorDescriptor d{.Code = code, .Text = text};
  std::vector<TVarRec> v = VarRecViews(args);
  RaiseCodedErrorEx(d, false, 0, TOpenArray(v));
}

void LogRefArea(int32_t area, const char* text, std::initializer_list<TConstArg> args) {
  // Tested first, so that an area that is off costs no argument conversion.
  if (!NeedProcessForCode(area)) return;
  std::vector<TVarRec> v = VarRecViews(args);
  LogFormatted(area, text, TOpenArray(v));
}

void AssertTaskThread(const char* where) {
#ifndef NDEBUG
  QV_ASSERT(IsInTrustedThread(), "STANDART/referent",
            std::string(where) + ": reference data touched outside the task thread");
#else
  (void)where;
#endif
}

void DescribeCurrentException(std::string& cls, std::string& msg) {
  try {
    // Rethrows the exception being handled, to sort it by type; with none being handled this would
    // end in std::terminate.
    throw;
  } catch (const Exception& e) {
    cls = e.ClassName();
    msg = e.Message();
  } catch (const std::exception& e) {
    cls = typeid(e).name();
    msg = e.what();
  } catch (...) {  // catch-all: inspects
    cls = "Exception";
    msg.clear();
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EBaseReferentException)
QV_CLASS_IMPL(ERefAbortSilently)
}  // namespace qv
