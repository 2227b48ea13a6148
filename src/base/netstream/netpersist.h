#pragma once
// How objects cross the network kernel: the persistence procedures of the
// kernel's wire, over the one-stream "net" form with mask "*". The program
// hands them to the kernel at start (and the network synchroniser, which
// sends reference items and action lists as objects, when nobody did).
#include <string>
#include <string_view>

namespace qv {

class TObject;

// The object's class name and its "net" stream; false for an object that is
// no persistent object or that cannot be written.
bool NetWritePersistent(TObject* obj, std::string& className, std::string& stream);
// A new object of the registered class className read from the stream; nil
// for an unknown or abstract class, a malformed stream, or a stream that
// names another class than className.
TObject* NetReadPersistent(const std::string& className, std::string_view stream);

}  // namespace qv
