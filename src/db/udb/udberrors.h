#pragma once
// Result codes of the database file engine: every operation answers one,
// 0 for success.
#include <string>

namespace qv {

using TUdbResult = int;

enum : int {
  udbOk = 0,
  udbCantOpen = 1,
  udbNotUdb = 2,
  udbUnknownDecoder = 3,
  udbWrongPassword = 4,
  udbOlderVersion = 5,
  udbDbOpen = 6,
  udbDbClosed = 7,
  udbWrongMode = 8,
  udbBadFieldType = 9,
  udbTooMany = 10,
  udbRecordTooLarge = 11,
  udbPageTooSmall = 12,
  udbTableNotFound = 13,
  udbFieldNotFound = 14,
  udbRecordNotFound = 15,
  udbWriteError = 16,
  udbReadError = 17,
  udbHeadCorrupted = 18,
  udbBreak = 19,
  udbPageCorrupted = 20,
  udbBackPageCorrupted = 21,
  udbNotInEdit = 22,
  udbInvalidValue = 23,
  udbSortError = 24,
  udbNotPosted = 25,
  udbTableOpen = 26,
  udbTableClosed = 27,
  udbKeyInPacket = 28,
  udbLockError = 50,
  udbNegativeCounter = 51,
};

// The fixed text of a code; "Error " and the number for codes without one.
std::string UdbResultText(int code);

}  // namespace qv
