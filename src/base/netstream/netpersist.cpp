/*
 * Converts persistent objects to a class name plus a stream and back; a std::exception from either
 * conversion becomes a plain failure result.
 */
#include "base/netstream/netpersist.h"

#include <exception>

#include "base/netstream/comprw.h"

namespace qv {

bool NetWritePersistent(TObject* obj, std::string& className, std::string& stream) {
  auto* p = dynamic_cast<TPersistent*>(obj);
  if (!p) return false;
  try {
    stream = ObjectToNetString(p);
  } catch (const std::exception&) {
    return false;
  }
  // Set only after the stream was written, so a failed write leaves className untouched.
  className = p->ClassName();
  return true;
}

TObject* NetReadPersistent(const std::string& className, std::string_view stream) {
  TClass cls = GetClass(className);
  if (!cls || !cls->CanCreate()) return nullptr;
  TPersistent* obj = nullptr;
  try {
    obj = NetStringToObject(nullptr, stream);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (obj && !obj->ClassNameIs(className)) {
    delete obj;  // the stream names another class than the wire
    return nullptr;
  }
  return obj;
}

}  // namespace qv
