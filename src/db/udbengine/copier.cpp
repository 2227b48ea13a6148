/*
 * Copies, moves, checks, views or empties out records between two table databases, table by table.
 * Run settles the list of tables, from a script or from the databases, and hands it to TablePass,
 * which pairs the tables and calls CopyTable; that walks the source records through conditions,
 * hooks and bindings, then passes fields to CopyField or whole records to VerifyRecord. The source
 * and destination cursors are shared state: field objects read whatever record their table
 * currently stands on. Problems travel through Message and ReportError to the callback set by Run,
 * and StopOnError decides whether a failed table ends the run.
 */
#include "db/udbengine/copier.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/lang/localize.h"
#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/scopeexit.h"
#include "base/object/floattext.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"

namespace qv {

namespace {

// One descriptor serves both outcomes in CopyBlobField: the raised error when StopOnError is set,
// and the log line otherwise. The three arguments are table, field and the message of the caught
// exception.
tErrorDescriptor erCopyBlobRead{.Code = 4155, .Text = "Exception on blob read %s.%s: %s"};

bool IsDateType(TFieldType t) { return t == ftDate || t == ftDateTime; }

// A number in the text, rounded to the nearest integer with halves to even.
bool ParseRounded(const std::string& text, int64_t& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  double d = 0;
  // The parse must use up the whole trimmed text, so "12abc" is refused rather than read as 12. On
  // failure the caller's value is left as it was.
  if (ParseCFloat(t, d) != t.size() || !std::isfinite(d)) return false;
  // The bound lies just inside the 64-bit range, about 9.223e18, because casting a larger double
  // to int64_t is undefined.
  if (d > 9.2e18 || d < -9.2e18) return false;
  // So 2.5 gives 2 and 3.5 gives 4. The number passes through a double, which holds whole numbers
  // exactly up to 2^53.
  value = static_cast<int64_t>(std::nearbyint(d));  // the default rounding is to even
  return true;
}

bool ParseFloat(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  value = 0;
  return ParseCFloat(t, value) == t.size() && std::isfinite(value);
}


// "yyyy-mm-dd" (optionally followed by a time we ignore), or a day count.
bool ParseDate(const std::string& text, double& days) {
  const std::string t = Trim(text);
  int y = 0, m = 0, d = 0;
  int used = 0;
  // %n is not counted in the result, so three matches mean a full date, and used tells where it
  // ended. For "2024-03-05 10:00" used is 10 and the character there is a blank, so it is taken as
  // a date; "2024-03-05x" fails here and then fails as a number too.
  if (std::sscanf(t.c_str(), "%d-%d-%d%n", &y, &m, &d, &used) == 3 && m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
      (used == static_cast<int>(t.size()) || t[size_t(used)] == ' ' || t[size_t(used)] == 'T')) {
    days = static_cast<double>(DayOfCivilDate(y, m, d));
    return true;
  }
  // A plain day count such as "45000" matches just the first %d above and arrives here.
  // ConvertField relies on this when it turns one date type into the other.
  return ParseFloat(t, days);
}

std::string HexText(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the shift from giving a negative index for bytes of 128 and above.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reverses HexText and also takes lower-case digits. An odd length or a foreign character gives
// false, possibly with bytes partly filled, so the caller must replace the content then. Empty
// text decodes to no bytes and succeeds.
bool DecodeHex(const std::string& text, std::string& bytes) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int a = nibble(text[i]), b = nibble(text[i + 1]);
    if (a < 0 || b < 0) return false;
    bytes += static_cast<char>(a * 16 + b);
  }
  return true;
}

// Brings a field to the 32-bit form used for conditions, bindings, sort keys and key searches, so
// that values from different field types can be compared. Fractions round to the nearest integer
// with halves away from zero: 2.5 gives 3 here, whereas ParseRounded gives 2. Both sides of a
// comparison must go through this function.
int32_t ConditionValue(TUdbDataField& f) {
  switch (f.DataType()) {
    case ftFloat:
    case ftDate:
    case ftDateTime: return static_cast<int32_t>(std::llround(f.AsFloat()));
    default: return static_cast<int32_t>(f.AsLargeInt());
  }
}

int DataSize(TUdbDataField& f) { return f.UdbField().Size(); }

// Raising a change counter by one past the largest 32-bit value gives 1.
int32_t NextCounter(int32_t c) { return c == std::numeric_limits<int32_t>::max() ? 1 : c + 1; }

void RaiseCounter(IqvTable& t) {
  try {
    t.SetChangeCounter(NextCounter(t.GetChangeCounter()));
  } catch (const Exception&) {
    // A counter that cannot be raised costs nothing but an extra sync.
  }
}

}  // namespace

TCopier::TCopier() = default;
TCopier::~TCopier() = default;

// The callback receives the translated format and its values separately, but duplicates are judged
// by the finished text. Per-record code can therefore report freely: a type mismatch met in 1000
// records of one field reaches the callback once per run. Without a callback nothing is formatted
// or remembered.
void TCopier::Message(int code, const char* format, std::initializer_list<TConstArg> args) {
  if (!OnMessage) return;
  const std::string fmt = TranslateText(format);
  TArrayOfConst values(args);
  const std::string text = Format(fmt, values);
  if (!FReported.insert(text).second) return;
  OnMessage(0, fmt, values, code);
}

// Progress shares the callback with Message but bypasses the duplicate check, since the same text
// comes again with new counts. Its code is 0.
void TCopier::Progress(int kind, const std::string& text, int done, int total) {
  if (!OnMessage) return;
  TArrayOfConst values{done, total};
  OnMessage(static_cast<uint8_t>(kind), text, values, 0);
}

// Must be called from inside a catch block, because the error is fetched with
// std::current_exception.
void TCopier::ReportError(const std::string& context) { ReportCopyError(std::current_exception(), context, OnMessage); }

// The destination field comes before the source field here and in CopyBlobField, while CopyField
// and ConvertField take the source first. Both parameters have the same type, so a swapped call
// still compiles.
void TCopier::CopyFieldAsText(IqvTable&, IqvTable&, TUdbDataField& destField, TUdbDataField& sourceField) {
  destField.SetAsString(sourceField.AsString());
}

void TCopier::CopyBlobField(IqvTable& source, IqvTable& dest, TUdbDataField& destField, TUdbDataField& sourceField) {
  try {
    // Streaming needs blob fields on both sides and a destination record being inserted. Other
    // cases, memo fields among them, go through text.
    if (sourceField.DataType() == ftBlob && destField.DataType() == ftBlob && dest.DataSet().State() == dsInsert) {
      auto in = source.DataSet().CreateBlobStream(&sourceField, bmRead);
      auto out = dest.DataSet().CreateBlobStream(&destField, bmWrite);
      const int64_t size = in->Size();
      // The space is requested for the full size before the first write; the loop then moves the
      // data in pieces of at most 65536 bytes, so 150000 bytes take at least three reads.
      dest.Allocate(*out, static_cast<int32_t>(size));
      std::vector<char> buffer(65536);
      int64_t left = size;
      while (left > 0) {
        const int32_t n = in->Read(buffer.data(), static_cast<int32_t>(std::min<int64_t>(left, 65536)));
        // A read that yields nothing while bytes are still due would otherwise loop for ever. The
        // exception is caught below, so it follows the same StopOnError choice as other blob
        // errors.
        if (n <= 0) throw ECopierError("Blob shorter than its size");
        out->Write(buffer.data(), n);
        left -= n;
      }
    } else {
      CopyFieldAsText(source, dest, destField, sourceField);
    }
  } catch (const Exception& e) {
    const std::string table = source.DataSet().Name();
    if (StopOnError) RaiseCodedError(erCopyBlobRead, {table, sourceField.FieldName(), e.Message()});
    // Without StopOnError the exception ends here, and the caller goes on with the remaining
    // fields of the record.
    LogFormatted(4155, erCopyBlobRead.Text, {table, sourceField.FieldName(), e.Message()});
  }
}

bool TCopier::SameFieldName(const std::string& destName, const std::string& sourceName) {
  return AnsiSameText(destName, sourceName);
}

bool TCopier::NeedsReserve(const std::string&) { return true; }

// Returns without any message when a needed database is missing; viewing and removing can do
// without a destination. An exception that escapes the passes is announced as stage 4 and thrown
// on, while a normal end gives stage 3. Table errors that TablePass reports and swallows still
// lead to stage 3.
void TCopier::Run(IqvDatabase* source, IqvDatabase* dest, bool allTables, TCopyCallback callback,
                  TCopyTask operation) {
  if (!source) return;
  if (!dest && operation != ctView && operation != ctRemove) return;
  FLabel = Format("[%s -> %s]", {source->FileName(), dest ? dest->FileName() : std::string()});
  SetCopyTitle(FLabel);
  OnMessage = std::move(callback);
  // Messages are suppressed as duplicates within one run, so a second run on the same object
  // reports them afresh.
  FReported.clear();
  const bool writes = operation == ctCopy || operation == ctMove || operation == ctVerify;
  int total = 0;
  if (writes) {
    try {
      if (!source->IsActive()) source->SetActive(true);
      for (int i = 0; i < source->TableCount(); ++i) total += source->Table(i)->DataSet().RecordCount();
    } catch (const Exception&) {
      // The total is just for the stage report, so failing to count does not stop the run; -1
      // marks it as unknown.
      total = -1;
    }
  }
  const std::string srcName = source->FileName();
  const std::string dstName = writes && dest ? dest->FileName() : std::string();
  auto stage = [&](uint8_t kind) {
    if (writes) {
      TArrayOfConst values{srcName, dstName, total};
      ReportCopyStage(kind, values, OnMessage);
    } else {
      TArrayOfConst values{srcName, 0};
      ReportCopyStage(kind, values, OnMessage);
    }
  };
  stage(2);
  try {
    // Activation is tried again because the count above is skipped for some tasks and swallows its
    // own failure. Here a failure ends the run through stage 4.
    if (!source->IsActive()) source->SetActive(true);
    if (dest && !dest->IsActive()) dest->SetActive(true);
    std::vector<TScriptTable> built;
    const bool fromScript = !FScript.Empty();
    if (!fromScript) {
      // Tables listed here carry no task of their own, so TablePass gives them the task of the
      // current pass; the ctView stored with them is not used.
      auto add = [&](const std::string& name) { built.push_back({UpperCase(name), false, ctView}); };
      if (!SourceSuffix.empty()) {
        for (int i = 0; i < source->TableCount(); ++i) {
          const std::string n = source->Table(i)->DataSet().Name();
          // The list holds names without the suffix, and TablePass adds it back for the source
          // lookup. With suffix "_OLD", source table "ORDERS_OLD" is listed as "ORDERS" and read
          // from "ORDERS_OLD" into "ORDERS". The length test comes first because the unsigned
          // subtraction would wrap for shorter names.
          if (n.size() >= SourceSuffix.size() &&
              SameText(n.substr(n.size() - SourceSuffix.size()), SourceSuffix))
            add(n.substr(0, n.size() - SourceSuffix.size()));
        }
      } else if (allTables || operation == ctView || operation == ctRemove || operation == ctVerify || !dest) {
        for (int i = 0; i < source->TableCount(); ++i) add(source->Table(i)->DataSet().Name());
      } else {
        // A copy or move without allTables is led by the destination: source tables it does not
        // have are left out rather than reported as missing.
        for (int i = 0; i < dest->TableCount(); ++i) add(dest->Table(i)->DataSet().Name());
      }
    }
    auto tables = [&]() -> const std::vector<TScriptTable>& { return fromScript ? FScript.Tables() : built; };
    // A move goes through the list twice, first copying and then removing, so 3 tables count as 6
    // steps.
    FOverallTotal = static_cast<int>(tables().size()) * (operation == ctMove ? 2 : 1);
    FOverallDone = 0;
    Progress(6, "Overall progress", 0, FOverallTotal);
    switch (operation) {
      case ctCopy: TablePass(source, dest, tables(), ctCopy, operation); break;
      case ctMove:
        TablePass(source, dest, tables(), ctCopy, operation);
        FScript.Reset();
        TablePass(source, dest, tables(), ctRemove, operation);
        break;
      case ctVerify: TablePass(source, dest, tables(), ctVerify, operation); break;
      case ctView:
        FScript.Reset();
        TablePass(source, dest, tables(), ctView, operation);
        break;
      case ctRemove:
        FScript.Reset();
        TablePass(source, dest, tables(), ctRemove, operation);
        break;
    }
  } catch (const Exception&) {
    stage(4);
    throw;
  }
  stage(3);
}

namespace {
// Decides whether a script line's own task may appear in a run of the given kind. A copy or move
// run accepts view and remove lines beside copies, but not a check; a remove run accepts view
// lines too. Untagged lines take the task of the pass, which passes this test in the combinations
// Run uses.
bool TaskAllowed(TCopyTask line, TCopyTask run) {
  switch (run) {
    case ctView: return line == ctView;
    case ctCopy:
    case ctMove: return line != ctVerify;
    case ctRemove: return line == ctView || line == ctRemove;
    case ctVerify: return line == ctVerify;
  }
  return false;
}
}  // namespace

// Works through the list in order, with the position in it serving as the line number that ties
// script conditions and bindings to a table. A refused task is reported and skipped. Errors are
// handled per table, so one failure leaves the following tables to be processed unless StopOnError
// is set.
void TCopier::TablePass(IqvDatabase* source, IqvDatabase* dest, const std::vector<TScriptTable>& tables,
                        TCopyTask pass, TCopyTask runOp) {
  for (size_t i = 0; i < tables.size(); ++i) {
    const TScriptTable& t = tables[i];
    const TCopyTask op = t.HasTask ? t.Task : pass;
    if (!TaskAllowed(op, runOp)) {
      Message(79, "Task %d is not allowed in the context of Task %d.", {int(op), int(runOp)});
      continue;
    }
    try {
      IqvTable* src = source->FindTable(t.Name + SourceSuffix);
      // A table that is missing on either side would otherwise copy nothing
      // without a word.
      if (!src) throw ECopierError(Format("Table %s not found in %s", {t.Name + SourceSuffix, source->FileName()}));
      IqvTable* dst = nullptr;
      // Viewing and removing touch the source alone, so dst stays null for them and CopyTable must
      // not use it.
      if (op != ctView && op != ctRemove) {
        dst = dest ? dest->FindTable(t.Name) : nullptr;
        if (!dst)
          throw ECopierError(Format("Table %s not found in %s", {t.Name, dest ? dest->FileName() : std::string()}));
      }
      CopyTable(t.Name, src, pass != ctVerify, static_cast<int>(i), op, dst);
      ++FOverallDone;
      Progress(6, "Overall progress", FOverallDone, FOverallTotal);
    } catch (const Exception&) {
      ReportError("Process table " + t.Name);
      if (StopOnError) throw;
    }
  }
}

// Handles one table for one task. The steps are ordered so that fields are paired and script
// fields resolved before the destination is emptied: an unknown field in a condition then stops
// the table while the destination still holds its records. A missing source, or a missing
// destination for a task that needs one, returns silently.
void TCopier::CopyTable(const std::string& name, IqvTable* source, bool emptyDest, int index, TCopyTask operation,
                        IqvTable* dest) {
  if (!source) return;
  const bool writesDest = operation == ctCopy || operation == ctMove;
  const bool pairs = writesDest || operation == ctVerify;
  if (!dest && pairs) return;
  TUdbDataTable& src = source->DataSet();
  src.Open();
  if (dest) dest->DataSet().Open();
  FTableName = name;

  // Which destination field each source field goes to: by position or by
  // name, as the mode says; a field that cannot be linked is reported, not fatal.
  std::vector<TFieldPair> fieldPairs;
  if (pairs) {
    TUdbDataTable& dst = dest->DataSet();
    for (int i = 0; i < src.FieldCount(); ++i) {
      TUdbDataField* s = src.Field(i);
      try {
        TUdbDataField* d = nullptr;
        if (Mode == cmReplaceByPosition) {
          if (i < dst.FieldCount()) d = dst.Field(i);
        } else {
          // The search stops at the first destination field with a matching name. A source field
          // without a partner forms no pair and is left out of copying and checking.
          for (int j = 0; j < dst.FieldCount() && !d; ++j)
            if (SameFieldName(dst.Field(j)->FieldName(), s->FieldName())) d = dst.Field(j);
        }
        if (d) fieldPairs.push_back({s, d});
      } catch (const Exception&) {
        ReportError("link field " + s->FieldName());
      }
    }
  }

  // The script's conditions and bindings that name this line and table, with
  // their fields found in the source (a missing one skips the table).
  std::vector<TBoundItem*> conditions, bindings;
  auto bind = [&](std::vector<TBoundItem>& items, std::vector<TBoundItem*>& out) {
    for (auto& item : items) {
      if (item.Line != index || !SameText(item.Table, name)) continue;
      // The same item is bound again when the table is handled in a second pass, so the fields of
      // the earlier binding must go first or the tuples would grow too long.
      item.Fields.clear();
      for (auto& fn : item.FieldNames) {
        auto* f = static_cast<TUdbDataField*>(src.FindField(fn));
        if (!f) {
          const std::string msg = Format("Field '%s' not found", {fn});
          throw ECopierError(Format("%s. Table %s skiped.", {msg, name}));
        }
        item.Fields.push_back(f);
      }
      out.push_back(&item);
    }
  };
  bind(FScript.Conditions(), conditions);
  bind(FScript.Bindings(), bindings);

  const int32_t srcCount = src.RecordCount();
  // The destination made ready: emptied for a plain copy, or, for an update
  // by key, the source's fields that match the destination's key.
  std::vector<TUdbDataField*> keyMap;
  // The two by-key modes keep the destination's records and look each accepted one up; the other
  // modes replace the content.
  const bool byKey = Mode == cmUpdate || Mode == cmKeepExisting;
  if (pairs) {
    if (!byKey) {
      if (emptyDest) dest->EmptyTable();
      if (operation != ctVerify && NeedsReserve(name)) dest->Reserve(srcCount);
    } else {
      for (int i = 0; i < dest->KeyFieldCount(); ++i) {
        TUdbDataField* k = source->KeyField(i);
        if (!k) Message(77, "Sort field '%s' not found in source table '%s'.", {dest->KeyField(i)->FieldName(), name});
        else keyMap.push_back(k);
      }
      if (NeedsReserve(name)) dest->Reserve(srcCount);
    }
  }

  // The order the records go in: the destination's key order when its key
  // differs from the source's, so the destination is filled as it sorts.
  std::vector<int32_t> order;
  if (writesDest) {
    const int width = std::min(source->KeyFieldCount(), dest->KeyFieldCount());
    bool differ = false;
    for (int i = 0; i < width; ++i)
      if (!SameText(source->KeyField(i)->FieldName(), dest->KeyField(i)->FieldName())) differ = true;
    // Each row holds the destination's key values followed by the source position, and rows
    // compare from left to right. Key values 5, 3, 5 give (5,0), (3,1), (5,2), which sort to the
    // order 1, 0, 2. The position at the end keeps records with equal keys in their source order
    // and is what gets read back. A key field absent from the source counts as 0.
    if (differ) {
      std::vector<TUdbDataField*> keyFields;
      for (int i = 0; i < dest->KeyFieldCount(); ++i)
        keyFields.push_back(static_cast<TUdbDataField*>(src.FindField(dest->KeyField(i)->FieldName())));
      std::vector<std::vector<int32_t>> keys;
      for (int32_t r = 0; r < srcCount; ++r) {
        src.SetRecNo(r + 1);
        std::vector<int32_t> k;
        for (auto* f : keyFields) k.push_back(f ? ConditionValue(*f) : 0);
        k.push_back(r);
        keys.push_back(std::move(k));
      }
      std::sort(keys.begin(), keys.end());
      for (auto& k : keys) order.push_back(k.back());
    }
  }
  // No order was built when the keys agree or nothing is written, so records go in their natural
  // order. Removal depends on that ascending order to form its runs. Positions here start at 0,
  // record numbers at 1.
  if (order.empty())
    for (int32_t r = 0; r < srcCount; ++r) order.push_back(r);

  // The table begins: progress, the caller's hook, and for a check the
  // record counts compared.
  Progress(5, name, 0, srcCount);
  if (OnBeforeTable) OnBeforeTable(*this, source, dest);
  if (operation == ctVerify && srcCount != dest->DataSet().RecordCount())
    Message(81, "Different record count (table: %s)", {name});

  // A plain copy appends in one packet, posted however the loop ends.
  const bool packet = writesDest && !byKey;
  TUdbDataTable* dstSet = dest ? &dest->DataSet() : nullptr;
  // The flag must be declared before the guard that refers to it, so that it still exists when the
  // guard runs.
  bool packetOpen = false;
  TScopeExit closePacket([&] {
    if (packetOpen) {
      packetOpen = false;
      dest->PacketPost();
    }
  });
  if (packet) {
    dest->PacketAppend();
    packetOpen = true;
  }

  // The records, one by one, in the order above.
  int skipped = 0, passed = 0, removed = 0;
  std::vector<std::pair<int32_t, int32_t>> runs;  // start, length
  int done = 0;
  for (int32_t r : order) {
    src.SetRecNo(r + 1);
    bool accept = true;
    for (auto* c : conditions) {
      std::vector<int32_t> tuple;
      for (auto* f : c->Fields) tuple.push_back(ConditionValue(*f));
      int32_t at = 0;
      const bool found = c->Term->Values->Find(std::span<const int32_t>(tuple), at);
      // A record is refused when the lookup result equals Negated: a plain condition refuses a
      // tuple that is not in the set, a negated one refuses a tuple that is. The conditions are
      // joined by "and", so the first refusal ends the loop.
      if (found == c->Negated) {
        accept = false;
        break;
      }
    }
    // The hook is called after the conditions, even for a record they have already refused, and
    // accept is read again afterwards.
    if (OnFilterRecord) OnFilterRecord(name, source, accept);
    if (!accept) {
      ++skipped;
      Progress(5, name, ++done, srcCount);
      continue;
    }
    ++passed;
    // Tuples are gathered from accepted records before it is decided whether anything gets
    // written. A view pass therefore fills the bindings too, as does a record that cmKeepExisting
    // leaves alone.
    for (auto* b : bindings) {
      std::vector<int32_t> tuple;
      for (auto* f : b->Fields) tuple.push_back(ConditionValue(*f));
      b->Term->Values->AddUnique(std::span<const int32_t>(tuple));
    }
    bool write = writesDest;
    if (writesDest) {
      if (byKey) {
        std::vector<int32_t> key;
        for (auto* f : keyMap) key.push_back(ConditionValue(*f));
        // A successful search also places the destination on the found record, which is the one
        // Edit then changes.
        if (dstSet->FindKey(key)) {
          if (Mode == cmKeepExisting) {
            ++skipped;
            write = false;
          } else {
            dstSet->Edit();
          }
        } else {
          dstSet->Append();
        }
      } else {
        dest->PacketAppend();
      }
    }
    if (operation == ctRemove) {
      // Neighbouring records are joined into runs: positions 0, 1, 2 and 5 become (0,3) and (5,1).
      // The deletion below then takes record 6 first and records 1 to 3 after it.
      if (!runs.empty() && runs.back().first + runs.back().second == r) ++runs.back().second;
      else runs.push_back({r, 1});
    } else if ((write || operation == ctVerify) && operation != ctView) {
      if (OnBeforeRecord) OnBeforeRecord(*this, source, dest);
      if (operation == ctVerify) {
        VerifyRecord(*source, *dest, fieldPairs);
      } else {
        for (auto& p : fieldPairs) {
          try {
            CopyField(*source, *dest, *p.Source, *p.Dest);
          } catch (const Exception&) {
            // Without StopOnError a failed field is reported and the record is still posted with
            // the other fields. With it, the half-filled record is cancelled before the error
            // leaves.
            ReportError(Format("Copy field %s to %s", {p.Source->FieldName(), p.Dest->FieldName()}));
            if (StopOnError) {
              dstSet->Cancel();
              throw;
            }
          }
        }
      }
      if (OnAfterRecord) OnAfterRecord(*this, source, dest);
      if (write) {
        try {
          dstSet->Post();
        } catch (const Exception&) {
          // A failed post ends the table whatever StopOnError says. The pending record is dropped
          // first, and TablePass then reports the error and decides about the rest of the list.
          dstSet->Cancel();
          throw;
        }
      }
    }
    Progress(5, name, ++done, srcCount);
  }
  // Deleted from the end, so that the earlier runs keep their positions.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    src.SetRecNo(it->first + 1);
    source->DeleteRecords(it->second);
    removed += it->second;
  }
  if (packetOpen) {
    // The flag is cleared before posting, so that if the post throws, the guard does not try it a
    // second time.
    packetOpen = false;
    dest->PacketPost();
  }

  // The change counters: a removal raises the source's; a copy carries the
  // source's counter over when the destination's is lower.
  if (operation == ctRemove) {
    if (removed > 0) RaiseCounter(*source);
  } else if (pairs) {
    if (!byKey) {
      try {
        const int32_t sc = source->GetChangeCounter();
        if (dest->GetChangeCounter() < sc) dest->SetChangeCounter(sc);
      } catch (const Exception&) {
      }
      // Records were left out, so the copy is not the same as the source and its counter moves on.
      // With counters 7 and 4 and two skipped records, the destination first takes 7 and then
      // becomes 8.
      if (skipped > 0) RaiseCounter(*dest);
    } else if (passed > 0) {
      RaiseCounter(*dest);
    }
  }
  if (OnAfterTable) OnAfterTable(*this, source, dest);
}

// Fields of equal type and size are copied directly with the accessor for their type, which avoids
// a detour through text. Other pairs go to ConvertField. The two field hooks enclose either path,
// and OnAfterField is not reached if the copy throws.
void TCopier::CopyField(IqvTable& source, IqvTable& dest, TUdbDataField& s, TUdbDataField& d) {
  if (OnBeforeField) OnBeforeField(*this, &s, &d);
  if (s.DataType() == d.DataType() && DataSize(s) == DataSize(d)) {
    switch (s.DataType()) {
      case ftString: CopyFieldAsText(source, dest, d, s); break;
      case ftSmallint:
      case ftInteger:
      case ftWord: d.SetAsInteger(s.AsInteger()); break;
      case ftFloat:
      case ftCurrency: d.SetAsFloat(s.AsFloat()); break;
      case ftDate:
      case ftDateTime: d.SetAsDateTime(s.AsDateTime()); break;
      case ftBytes:
      case ftVarBytes: d.SetAsString(s.AsString()); break;
      case ftBlob:
      case ftMemo: CopyBlobField(source, dest, d, s); break;
      case ftLargeint: d.SetAsLargeInt(s.AsLargeInt()); break;
      default: Message(82, "No field data copied (table: %s, field: %s)", {FTableName, s.FieldName()});
    }
  } else {
    ConvertField(source, dest, s, d);
  }
  if (OnAfterField) OnAfterField(*this, &s, &d);
}

// Converts in two steps: the source becomes a text, or a number where text would lose something,
// and the destination type then reads that. A value that cannot be read is reported and replaced
// by 0, so bad data does not stop the copy.
void TCopier::ConvertField(IqvTable&, IqvTable&, TUdbDataField& s, TUdbDataField& d) {
  const TFieldType st = s.DataType(), dt = d.DataType();
  // CopyField sends just pairs that differ in type or size, so equal types here mean that the
  // sizes differ.
  if (st == dt)
    Message(72, "Size mismatch: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
  else
    Message(71, "Type mismatch: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});

  // Source side: a text, and for some pairs a number.
  std::string text;
  bool hasInt = false, hasDays = false;
  int64_t intValue = 0;
  double days = 0;
  if (IsDateType(st)) {
    const double v = s.AsDateTime();
    if (dt == ftString || dt == ftMemo || dt == ftWideString) {
      text = st == ftDate ? FormatDateTime("yyyy-mm-dd", v) : FormatDateTime("yyyy-mm-dd hh:nn:ss", v);
    } else if (dt == ftLargeint) {
      hasInt = true;
      // Days become milliseconds, 86400000 to the day, and the time of day is dropped: 2.5 gives
      // 172800000.
      intValue = static_cast<int64_t>(std::floor(v)) * 86400000;
    } else {
      text = IntToStr(static_cast<int64_t>(std::floor(v)));
    }
  } else if (st == ftBytes || st == ftVarBytes) {
    // Hex digits make the bytes readable in a text field. A bytes destination decodes them again,
    // and a blob destination bypasses them and takes the raw value.
    text = HexText(s.AsString());
  } else if (st == ftLargeint) {
    const int64_t v = s.AsLargeInt();
    if (dt == ftSmallint || dt == ftInteger) {
      hasInt = true;
      // Handing the integer over directly keeps its exact digits for the range check below, since
      // ParseRounded would take it through a double.
      intValue = v;
    } else if (dt == ftDate) {
      hasDays = true;
      days = static_cast<double>(v / 86400000);
    } else if (dt == ftDateTime) {
      hasDays = true;
      // Unlike the plain date case above, the division keeps the fraction as time of day:
      // 129600000 gives 1.5 days, where ftDate gets 1.
      days = static_cast<double>(v) / 86400000.0;
    } else {
      text = IntToStr(v);
    }
  } else {
    text = s.AsString();
  }

  // Destination side.
  switch (dt) {
    case ftString:
    case ftMemo:
    case ftWideString: d.SetAsString(text); break;
    case ftSmallint:
    case ftInteger:
    case ftWord: {
      int64_t v = 0;
      if (hasInt) {
        v = intValue;
      } else if (!ParseRounded(text, v)) {
        Message(73, "Invalid to Integer: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
        v = 0;
      }
      const int64_t lo = dt == ftSmallint ? -32768 : std::numeric_limits<int32_t>::min();
      const int64_t hi = dt == ftSmallint ? 32767 : std::numeric_limits<int32_t>::max();
      if (v < lo || v > hi) {
        // A value the field cannot hold would be cut to other digits.
        Message(73, "Invalid to Integer: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
        v = 0;
      }
      d.SetAsInteger(static_cast<int32_t>(v));
      break;
    }
    case ftBoolean: {
      int64_t v = 0;
      // The result can be ignored because v stays 0 on failure, so unreadable text becomes false
      // without a message. The rounding comes first, so "0.4" is false as well.
      ParseRounded(text, v);
      d.SetAsInteger(v != 0 ? 1 : 0);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      double v = 0;
      if (!ParseFloat(text, v)) {
        Message(75, "Invalid to Double: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
        v = 0;
      }
      d.SetAsFloat(v);
      break;
    }
    case ftDate:
    case ftDateTime: {
      double v = days;
      if (!hasDays && !ParseDate(text, v)) {
        Message(76, "Invalid to Date: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
        v = 0;
      }
      d.SetAsDateTime(v);
      break;
    }
    case ftBytes:
    case ftVarBytes: {
      std::string bytes;
      if (st == ftBlob) bytes = s.AsString();
      else if (!DecodeHex(text, bytes)) bytes = text;
      // The value is brought to the field's full size: shorter ones are filled with zero bytes and
      // longer ones are cut.
      bytes.resize(size_t(d.Size()), '\0');
      d.SetAsString(bytes);
      break;
    }
    case ftBlob: d.SetAsString((st == ftBytes || st == ftVarBytes) ? s.AsString() : text); break;
    case ftLargeint: {
      int64_t v = 0;
      if (hasInt) {
        v = intValue;
      } else if (!ParseRounded(text, v)) {
        Message(74, "Invalid to Comp: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
        v = 0;
      }
      d.SetAsLargeInt(v);
      break;
    }
    default: Message(82, "No field data copied (table: %s, field: %s)", {FTableName, s.FieldName()});
  }
}

// Compares the records both cursors stand on and stops at the first difference. A pair with unlike
// type or size is reported and passed over, so it does not make the records unequal by itself.
// Types outside the cases below are not compared.
bool TCopier::RecordsEqual(TUdbDataTable&, const std::vector<TFieldPair>& pairs) {
  for (auto& p : pairs) {
    TUdbDataField& s = *p.Source;
    TUdbDataField& d = *p.Dest;
    if (s.DataType() != d.DataType()) {
      Message(71, "Type mismatch: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
      continue;
    }
    if (DataSize(s) != DataSize(d)) {
      Message(72, "Size mismatch: Table '%s': Fields %s -> %s.", {FTableName, s.FieldName(), d.FieldName()});
      continue;
    }
    switch (s.DataType()) {
      case ftString:
      case ftDate:
      case ftDateTime:
      case ftLargeint:
        if (s.AsString() != d.AsString()) return false;
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftBoolean:
        if (s.AsInteger() != d.AsInteger()) return false;
        break;
      case ftFloat:
        if (s.AsFloat() != d.AsFloat()) return false;
        break;
      default: break;
    }
  }
  return true;
}

// Looks for a destination record equal to the current source record. The search starts at the
// first record with the same key and moves on while the key stays the same, since several records
// may share it. Moving the destination cursor is what changes the values RecordsEqual sees through
// the pairs.
bool TCopier::VerifyRecord(IqvTable& source, IqvTable& dest, const std::vector<TFieldPair>& pairs) {
  TUdbDataTable& src = source.DataSet();
  TUdbDataTable& dst = dest.DataSet();
  const int width = std::min(source.KeyFieldCount(), dest.KeyFieldCount());
  std::vector<int32_t> key;
  for (int i = 0; i < width; ++i) {
    auto* f = static_cast<TUdbDataField*>(src.FindField(dest.KeyField(i)->FieldName()));
    key.push_back(f ? ConditionValue(*f) : 0);
  }
  bool found;
  // With no key to search by, the scan starts at the first record and the key test below has
  // nothing to compare, so it can run to the end of the table.
  if (key.empty()) {
    dst.First();
    found = dst.RecordCount() > 0;
    if (found) dst.SetRecNo(1);
  } else {
    found = dst.FindKey(key);
  }
  while (found) {
    if (RecordsEqual(src, pairs)) return true;
    dst.Next();
    if (dst.Eof()) break;
    for (int i = 0; i < width && found; ++i) found = ConditionValue(*dest.KeyField(i)) == key[size_t(i)];
  }
  // The record number makes the text differ from one record to the next, so the duplicate check in
  // Message does not merge them within a table.
  Message(80, "Whole record missing (table: %s, recno: %d)", {FTableName, src.RecNo()});
  return false;
}

void TQVDBCopierPlus::addScriptTable(std::vector<std::string>& lines, const std::string& table, TCopyTask task,
                                     const std::string& variables, const std::string& condition) {
  QV_ASSERT(variables.empty() || !condition.empty(), "db/udbengine",
            "copier.addScriptTable: I dont know is it possible to use variables without a condition, pls, check "
            "and fix it, if you need");
  // Builds one script line: the table, a blank, the task word, then the condition in round
  // brackets and the variables in braces, with empty parts left out together with their brackets.
  std::string line = table + " " + CopyTaskWord(task);
  if (!condition.empty()) line += "(" + condition + ")";
  if (!variables.empty()) line += "{" + variables + "}";
  lines.push_back(line);
}

// Copies the named tables by way of a generated script. A null list adds no lines, and when the
// script is empty Run takes the tables from the destination. No callback is passed, so Message and
// Progress return at once.
void TQVDBCopierPlus::CopyTables(IqvDatabase* source, IqvDatabase* dest, const std::vector<std::string>* tables) {
  std::vector<std::string> lines;
  if (tables)
    for (auto& t : *tables) addScriptTable(lines, t, ctCopy, "", "");
  TCopier copier;
  copier.Script().SetText(lines);
  copier.Run(source, dest, false, nullptr, ctCopy);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(ECopierError)
QV_CLASS_IMPL(TQVDBCopierPlus)
}  // namespace qv
