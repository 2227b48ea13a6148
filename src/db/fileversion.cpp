/*
 * Answers the version calls with an assertion that carries the module name given at construction.
 * NotImplemented never returns, so the methods with a result need no return statement.
 */
#include "db/fileversion.h"

#include "base/object/assertion.h"

namespace qv {

void TqvdbFileVersionManager::NotImplemented() const {
  // __LINE__ is this line whichever method was called, so the assertion does not tell them apart.
  AssertionFailed("Not implemented; use SQLite databases", FModule, __LINE__);
}

int64_t TqvdbFileVersionManager::ReadDataVersion(const std::string&) { NotImplemented(); }
std::string TqvdbFileVersionManager::ReadTransactionGUID(const std::string&) { NotImplemented(); }
void TqvdbFileVersionManager::WriteDataVersion(const std::string&, int64_t) { NotImplemented(); }
void TqvdbFileVersionManager::SetBaseOwner(TQVDBIntfClass, const std::string&) { NotImplemented(); }
TQVDBIntfClass TqvdbFileVersionManager::GetBaseOwner() const { NotImplemented(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TqvdbFileVersionManager)
}  // namespace qv
