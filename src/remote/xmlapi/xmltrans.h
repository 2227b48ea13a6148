#pragma once
// The state of one XML API request while the executor runs it: its error
// text and number, the coded errors it met, its log file and the command
// that is running. Every live transaction is in one process-wide list, so
// that a command handler, which gets only its command element, finds the
// request it runs in (also when a command runs a request of its own).
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "base/object/intf.h"

namespace qv {

class TXMLExecutor;

// Who sent a request, as its entry point knows it: the context interface of
// the requests of the kernel (the calling station, which the kernel
// authenticated), so that a command that changes the station can tell.
class IXmlCaller : public virtual IInterface {
 public:
  static constexpr const char* IID = "{9A4D2C61-5B7E-4F08-8C3A-E1F60B2D7A95}";
  virtual std::string CallerName() = 0;
  virtual bool IsAuthenticated() = 0;
};

class TXMLTransaction {
 public:
  // Entered in the list of live transactions.
  TXMLTransaction(TXMLExecutor* executor, IInterface* context);
  // Leaves the list; the held interface is released.
  virtual ~TXMLTransaction();
  TXMLTransaction(const TXMLTransaction&) = delete;
  TXMLTransaction& operator=(const TXMLTransaction&) = delete;

  IInterface* Context() const { return FContext.Get(); }
  TXMLExecutor* Executor() const { return FExecutor; }
  // The command being executed (empty between commands); the list's
  // look-up reads it, so it changes under the list's lock.
  pugi::xml_node CurrentCommand() const;
  void SetCurrentCommand(pugi::xml_node command);
  // The interface a handler keeps alive until the request ends.
  void Hold(IInterface* intf);

  int32_t ErrorNumber = -1;
  std::string ErrorText;  // UTF-8
  std::string LogFileName;
  // One line per coded error: <e code=".." msg=".." area=".."/>.
  std::vector<std::string> ErrorList;

 private:
  friend TXMLTransaction* FindTransactionByCommand(pugi::xml_node command);
  TIntfPtr<IInterface> FContext;
  TXMLExecutor* FExecutor;
  pugi::xml_node FCurrentCommand;
  TIntfPtr<IInterface> FHeld;
};

// The live transaction whose running command is this very element, the
// newest first; nullptr when none runs it.
TXMLTransaction* FindTransactionByCommand(pugi::xml_node command);
// Keeps intf alive with the transaction that runs command (nothing when
// none does); a previously held interface is released.
void HoldInTransaction(pugi::xml_node command, IInterface* intf);

}  // namespace qv
