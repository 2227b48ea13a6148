/*
 * Turns an engine result code into fixed English text: codes 0 to 28 index a table, 50 has its own
 * text and the rest are shown by number.
 */
#include "db/udb/udberrors.h"

namespace qv {

std::string UdbResultText(int code) {
  // A text's position is its code, so inserting or removing one in the middle shifts the text of
  // every code after it.
  static const char* const kTexts[] = {
      "success",
      "Can not open file",
      "This file is not UDB",
      "Unknown decoder version",
      "Wrong password",
      "Older database version",
      "Can not perform this operation on an open database",
      "Can not perform this operation on an closed database",
      "Wrong open mode",
      "Incorrect field type",
      "Too many tables or fields",
      "Too large record size",
      "Too small page size",
      "Table not found",
      "Field not found",
      "Record not found",
      "File write error",
      "File read error",
      "Table head is corrupted",
      "Break operation",
      "Page is corrupted",
      "Back page is corrupted",
      "Not in edit mode",
      "Value is not valid",
      "Sort error has been detected",
      "Edit mode has not been posted",
      "Can not perform this operation on an open table",
      "Can not perform this operation on an closed table",
      "Can not edit key field in packet mode",
  };
  if (code >= 0 && code < static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return kTexts[code];
  if (code == 50) return "File lock error";
  // Negative codes and 51 (udbNegativeCounter) end here; 51 reads "Error 51".
  return "Error " + std::to_string(code);
}

}  // namespace qv
