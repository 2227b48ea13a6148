#include "remote/xmlapi/xmltrans.h"

#include <algorithm>

#include "platform/mutex.h"

namespace qv {

namespace {

// Requests of the kernel, of HTTP and of libraries come from several
// threads; the list and the running commands are read under this lock.
platform::TMutex gTransactionsLock;
std::vector<TXMLTransaction*> gTransactions GUARDED_BY(gTransactionsLock);

}  // namespace

TXMLTransaction::TXMLTransaction(TXMLExecutor* executor, IInterface* context)
    : FContext(context), FExecutor(executor) {
  platform::TLockGuard l(gTransactionsLock);
  gTransactions.push_back(this);
}

TXMLTransaction::~TXMLTransaction() {
  {
    platform::TLockGuard l(gTransactionsLock);
    gTransactions.erase(std::remove(gTransactions.begin(), gTransactions.end(), this), gTransactions.end());
  }
  // Released outside the lock: what it frees may run a request of its own.
  FHeld.Reset();
}

pugi::xml_node TXMLTransaction::CurrentCommand() const {
  platform::TLockGuard l(gTransactionsLock);
  return FCurrentCommand;
}

void TXMLTransaction::SetCurrentCommand(pugi::xml_node command) {
  platform::TLockGuard l(gTransactionsLock);
  FCurrentCommand = command;
}

void TXMLTransaction::Hold(IInterface* intf) {
  TIntfPtr<IInterface> previous = std::move(FHeld);
  FHeld = TIntfPtr<IInterface>(intf);
}

TXMLTransaction* FindTransactionByCommand(pugi::xml_node command) {
  if (!command) return nullptr;
  platform::TLockGuard l(gTransactionsLock);
  for (auto it = gTransactions.rbegin(); it != gTransactions.rend(); ++it)
    if ((*it)->FCurrentCommand == command) return *it;
  return nullptr;
}

void HoldInTransaction(pugi::xml_node command, IInterface* intf) {
  if (TXMLTransaction* t = FindTransactionByCommand(command)) t->Hold(intf);
}

}  // namespace qv
