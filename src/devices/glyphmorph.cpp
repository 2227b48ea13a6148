/*
 * Converts XML print documents into printer text by calling a function of a library that is bound
 * at run time. ConvertXMLToPRNText binds it through Bind on the first call, copies the function
 * pointer out under gGlyphmorphLock and converts after releasing that lock. State, handle and
 * failure text live in gConverter, where a failed binding stays until UnloadGlyphmorph resets it.
 */
#include "devices/glyphmorph.h"

#include <cstdlib>

#include "base/errors/raise_pending.h"
#include "devices/drvabi.h"
#include "kernel/modvane.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"

namespace qv {

namespace {

constexpr const char* kLibraryName = "Glyphmorph.DLL";
// The longest printer text taken from the converter: a size past it is a
// converter fault, not a document.
constexpr int32_t kMaxText = 64 << 20;

constexpr const char* kConversionFailed = "External exception converting Unfiscal commands to PRN";

enum class TBinding { Unbound, Bound, Failed };

struct TConverter {
  TBinding State = TBinding::Unbound;
  void* Handle = nullptr;
  TQvGlyphConvertXMLToPRN ConvertXMLToPRN = nullptr;
  std::string Failure;  // why the binding failed
};

platform::TMutex gGlyphmorphLock;
TConverter gConverter GUARDED_BY(gGlyphmorphLock);

// Binds the library once; the reason of a failed binding stays.
void Bind(TConverter& c) {
  if (c.State != TBinding::Unbound) return;
  // Failed is set up front so that each early exit leaves it in place; finding the three entry
  // points replaces it with Bound.
  c.State = TBinding::Failed;
  const std::string path = platform::ResolveLibraryInFolder(modvane::GetDriversFolder(), kLibraryName);
  std::string error;
  void* handle = path.empty() ? nullptr : platform::LoadLibraryLocal(path, error);
  if (!handle) {
    c.Failure = "Can not load Glyphmorph.DLL";
    return;
  }
  auto missing = [&](const char* name) {
    if (platform::LibrarySymbol(handle, name)) return false;
    c.Failure = std::string("Entry point \"") + name + "\" not found in " + kLibraryName;
    return true;
  };
  // This entry point serves as a version test; its address is not kept.
  if (!platform::LibrarySymbol(handle, "SetXMLToPRNCharset")) {
    c.Failure = "Old Glyphmorph.DLL, need version 7.0.52.0 or higer";
  } else if (!missing("ConvertXMLToPRN") && !missing("ConvertPRNToXML")) {
    c.ConvertXMLToPRN = reinterpret_cast<TQvGlyphConvertXMLToPRN>(platform::LibrarySymbol(handle, "ConvertXMLToPRN"));
    c.Handle = handle;
    c.State = TBinding::Bound;
    return;
  }
  // Reached when an entry point is absent. c.Handle is still null, so UnloadGlyphmorph does not
  // unload the library a second time.
  platform::UnloadLibrary(handle);
}

}  // namespace

std::string ConvertXMLToPRNText(const std::string& xml, bool raise) {
  TQvGlyphConvertXMLToPRN convert;
  {
    platform::TLockGuard l(gGlyphmorphLock);
    const bool first = gConverter.State == TBinding::Unbound;
    Bind(gConverter);
    if (gConverter.State != TBinding::Bound) {
      if (!raise) return {};
      // Why the binding failed is said once; later conversions just fail.
      RaisePending(0, first ? gConverter.Failure : kConversionFailed);
    }
    convert = gConverter.ConvertXMLToPRN;
  }
  char* memory = nullptr;
  int32_t size = 0;
  const bool ok = convert(xml.c_str(), &memory, &size) != 0;
  // Frees the converter's buffer on every way out, the raise below included; the library has to
  // allocate it with the matching malloc.
  struct TFree {
    char* P;
    ~TFree() { std::free(P); }
  } release{memory};
  // Size 0 is a valid empty result even without memory, while a positive size without memory is a
  // failure.
  if (!ok || size < 0 || size > kMaxText || (size > 0 && !memory)) {
    if (!raise) return {};
    RaisePending(0, kConversionFailed);
  }
  return size > 0 ? std::string(memory, static_cast<size_t>(size)) : std::string();
}

void UnloadGlyphmorph() {
  platform::TLockGuard l(gGlyphmorphLock);
  if (gConverter.Handle) platform::UnloadLibrary(gConverter.Handle);
  gConverter = TConverter{};
}

}  // namespace qv
