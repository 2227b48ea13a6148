#pragma once
// System notifications: the process-wide publish-and-subscribe channel. Any
// module publishes a notification (kind, routing key, text, optional object);
// every registered listener receives it.
//
//   TSysNotification::AddListener(myListener);             // once, at start-up
//   TSysNotification::Notify(nkNamed, "qv7.app.netname", netName);
//
// Deliveries are made from a copy of the listener list, outside any lock, in
// the publishing thread: a listener may be called from several threads at
// once and must guard its own state. A listener that throws is reported once
// (coded error 2343, logged, not raised); the other listeners still get the
// notification and Notify never throws into the code that published.
#include <cstdint>
#include <string>

#include "base/object/intf.h"

namespace qv {

// Kinds of notifications.
enum : uint8_t {
  nkNamed = 0,        // the routing key is the notification's name
  nkLogLine = 1,      // the routing key is the log area number in decimal
  nkError = 2,        // the routing key is the error code in decimal; the
                      // object an ICodedMessageNotice
  nkReplication = 3,  // a named notification of the journal replication family
};

// Routing keys of the error manager.
inline constexpr const char* kRkErrorNormal = "qv7.app.error.normal";
inline constexpr const char* kRkErrorSevere = "qv7.app.error.severe";
inline constexpr const char* kRkErrorFatal = "qv7.app.error.fatal";

// The object of the error manager's kind-2 notification: the message's code
// and its severity (sevFatal ... sevLogText of faultis32.h), so that a listener
// can tell errors from the information and warnings that share the kind.
class ICodedMessageNotice : public virtual IInterface {
 public:
  virtual int32_t Code() = 0;
  virtual uint8_t Severity() = 0;
};

class ISysNotificationListener : public virtual IInterface {
 public:
  virtual void OnNotify(uint8_t kind, const std::string& routingKey, const std::string& text, IInterface* object) = 0;
  // The listener's name, used in error messages.
  virtual std::string GetName() = 0;
};
using ISysNotificationListenerPtr = TIntfPtr<ISysNotificationListener>;

class TSysNotification {
 public:
  // Takes the first empty slot (else a new one); answers its index.
  static int AddListener(ISysNotificationListenerPtr listener);
  // Empties a slot (the next AddListener reuses it).
  static void RemoveListener(int index);
  static void Notify(uint8_t kind, const std::string& routingKey, const std::string& text,
                     IInterface* object = nullptr);
  // Drops every listener (module finalisation, tests).
  static void ClearListeners();
};

}  // namespace qv
