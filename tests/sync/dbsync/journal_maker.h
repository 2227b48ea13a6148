// Journals as the replication server writes them, for the tests of their
// readers: commands with typed, named parameters, the row counts, the
// document element's transaction GUID; packed with 7-Zip when asked.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct TJournalParam {
  TJournalParam(std::string type, std::string value, std::string name = "")
      : Type(std::move(type)), Value(std::move(value)), Name(std::move(name)) {}
  std::string Type;   // "" writes no Type attribute
  std::string Value;  // the element's text, escaped here
  std::string Name;   // "" writes no Name attribute
};

struct TJournalCommand {
  TJournalCommand(std::string sql, std::vector<TJournalParam> params, int64_t rowsUpdated = 1, int64_t duration = 0,
                  bool writeRows = true)
      : SQL(std::move(sql)), Params(std::move(params)), RowsUpdated(rowsUpdated), Duration(duration),
        WriteRows(writeRows) {}
  std::string SQL;
  std::vector<TJournalParam> Params;
  int64_t RowsUpdated;
  int64_t Duration;
  bool WriteRows;  // false: no RowsUpdated attribute
};

inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The journal XML of the commands, under the element root.
inline std::string MakeJournalXml(const std::vector<TJournalCommand>& commands, const std::string& oldGuid = "",
                                  const std::string& root = "DBSyncJournal") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + root;
  if (!oldGuid.empty()) xml += " OldTransactionGUID=\"" + XmlEscape(oldGuid) + "\"";
  xml += ">\r\n";
  for (const TJournalCommand& c : commands) {
    xml += "  <SQL";
    if (c.WriteRows) xml += " RowsUpdated=\"" + std::to_string(c.RowsUpdated) + "\"";
    xml += " Duration=\"" + std::to_string(c.Duration) + "\">\r\n";
    xml += "    <Text>" + XmlEscape(c.SQL) + "</Text>\r\n";
    for (const TJournalParam& p : c.Params) {
      xml += "    <Param";
      if (!p.Name.empty()) xml += " Name=\"" + XmlEscape(p.Name) + "\"";
      if (!p.Type.empty()) xml += " Type=\"" + XmlEscape(p.Type) + "\"";
      xml += ">" + XmlEscape(p.Value) + "</Param>\r\n";
    }
    xml += "  </SQL>\r\n";
  }
  xml += "</" + root + ">\r\n";
  return xml;
}

}  // namespace qv::test
