/*
 * Drives qv::TDbfTable through files in a throwaway folder and checks both what the table reports
 * and the bytes it leaves on disk. A table is given a name, then fields, then created, and each
 * record goes through Append, the field setters and Post. The new file takes its place under its
 * name when the table is closed, so byte checks come after Close. Later tests damage a valid table
 * by hand and by seeded random edits, then kill processes that are re-creating a list, to show
 * that an opened table is whole or refused. Errors are compared by code and, in many cases, by
 * exact text.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/dbftable.h"
#include "shell/modupdater.h"
#include "base/io/qvfileut.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Gives each test its own new folder, so tests can reuse file names and count what is left in the
// folder without seeing one another's files.
class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X's in place.
    char tmpl[] = "/tmp/qv_dbf_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string PathOf(const std::string& name) const { return (Dir / name).string(); }

  // Reads the whole file as raw bytes. A file that cannot be opened comes back as an empty vector,
  // so callers find out through their size or content checks.
  static Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  // Runs f and returns the table error it raises (code 0 with no message when none).
  template <class F>
  static qv::EDbfError Catch(F&& f) {
    // Only the table's own error type is turned into a result. Any other exception passes through
    // and fails the test, so a code of 0 means that f ran to its end.
    try {
      f();
    } catch (const qv::EDbfError& e) {
      return e;
    }
    return qv::EDbfError(0, "", "");
  }

  fs::path Dir;
};

TEST_F(DbfTableTest, EmptyTableWithoutFieldsIsExact) {
  const std::string path = PathOf("EMPTY.DBF");
  qv::TDbfTable t;
  t.SetFileName(path);
  t.CreateTable();
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.Fields(0).FieldName(), "DEFAULT");
  EXPECT_EQ(t.RecordSize(), 11);
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());

  Bytes expected(67, 0);
  expected[0] = 3;
  // Bytes 1 to 3 are where the DBF format keeps the date of the last update. They are expected at
  // fixed values and not at the day of the run, without which the file could not be compared byte
  // for byte.
  expected[1] = 97;
  expected[2] = 1;
  expected[3] = 1;
  expected[8] = 66;   // header size
  expected[10] = 11;  // record size
  expected[29] = 38;  // language driver
  const std::string name = "DEFAULT";
  std::copy(name.begin(), name.end(), expected.begin() + 32);
  expected[32 + 11] = 'C';
  expected[32 + 16] = 10;
  expected[64] = 0x0D;
  expected[65] = 0x00;
  expected[66] = 0x1A;
  // The read must follow Close: until then nothing stands under the table's name.
  t.Close();
  EXPECT_EQ(ReadFile(path), expected);
}

// Writes the module list's nine fields, checks the raw layout, then reads the same rows back
// through a second table. The header is 32 * 9 + 34 = 322 bytes, so the file is 322 + 3 * 238 + 1
// = 1037 bytes long.
TEST_F(DbfTableTest, PreloadListWrittenAndReadBack) {
  const std::string path = PathOf("PRELOAD.LST");
  struct Row {
    std::string FileName;
    int64_t ModIdent, Version, FileSize, FileAge;
    std::string SubDir;
    int64_t CRC, ROL, AClass;
  };
  // The rows sit at the limits of the columns: 100 letters for a text field of 80, which are cut,
  // 99999999999 filling all 11 places of MODIDENT, and 4294967295, which does not fit a signed
  // 32-bit integer.
  const std::vector<Row> rows = {
      {":PRELOAD:", 0, 0, 0, 1467523200, "", 0, 0, 0},
      {"prnsrv.exe", 17, 725, 1048576, 1467523201, "bin", -1234567890, 4294967295, 2600},
      {std::string(100, 'x'), 99999999999, 0, 0, 0, "sub\\dir", 0, 0, 2500},
  };
  {
    qv::TDbfTable t;
    t.SetFileName(path);
    qv::DefinePreloadListFields(t);
    t.CreateTable();
    EXPECT_EQ(t.RecordSize(), 238);
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("FileName").SetAsString(r.FileName);
      t.FieldByName("MODIDENT").SetAsInteger(r.ModIdent);
      t.FieldByName("version").SetAsInteger(r.Version);
      t.FieldByName("FileSize").SetAsInteger(r.FileSize);
      t.FieldByName("FileAge").SetAsInteger(r.FileAge);
      t.FieldByName("SubDir").SetAsString(r.SubDir);
      t.FieldByName("ModCRC32").SetAsInteger(r.CRC);
      t.FieldByName("ModROL32").SetAsInteger(r.ROL);
      t.FieldByName("AClass").SetAsInteger(r.AClass);
      t.Post();
    }
    EXPECT_EQ(t.RecordCount(), 3);
    // Record numbers count from 0, so after the third Post the current record is 2.
    EXPECT_EQ(t.CurrentRecord(), 2);
  }

  Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 322u + 3 * 238 + 1);
  // Sizes are stored low byte first: 322 is 66 in byte 8 and 1 in byte 9, as 66 + 256 = 322.
  EXPECT_EQ(file[8] | (file[9] << 8), 322);
  EXPECT_EQ(file[10] | (file[11] << 8), 238);
  EXPECT_EQ(file[4], 3);
  EXPECT_EQ(file.back(), 0x1A);
  // Second record: deletion flag, left-aligned text, right-aligned numbers.
  std::string rec(file.begin() + 322 + 238, file.begin() + 322 + 2 * 238);
  EXPECT_EQ(rec.substr(0, 1), " ");
  EXPECT_EQ(rec.substr(1, 80), "prnsrv.exe" + std::string(70, ' '));
  EXPECT_EQ(rec.substr(81, 11), "         17");
  // Offset 202 is the flag and file name (81), MODIDENT (11), three numbers of 10 each (30) and
  // SubDir (80). The value has 11 characters in a field of 12, hence the one leading space.
  EXPECT_EQ(rec.substr(81 + 11 + 30 + 80, 12), " -1234567890");
  // The descriptor of an N field holds length and decimals in bytes 16 and 17.
  EXPECT_EQ(file[32 + 32 + 11], 'N');
  EXPECT_EQ(file[32 + 32 + 16], 11);
  EXPECT_EQ(file[32 + 32 + 17], 0);

  // Deletion flags are not examined on reading.
  file[322] = '*';
  WriteFile(path, file);

  qv::TDbfTable t;
  t.SetFileName(path);
  t.Open();
  ASSERT_EQ(t.FieldCount(), 9);
  EXPECT_EQ(t.Fields(1).FieldName(), "MODIDENT");
  EXPECT_EQ(t.Fields(1).FieldType(), 'N');
  EXPECT_EQ(t.Fields(1).Length(), 11);
  EXPECT_EQ(t.Fields(5).Offset(), 1 + 80 + 11 + 10 + 10 + 10);
  size_t i = 0;
  // The index runs beside the table's own position, and its bound stops a walk that would return
  // more records than were written.
  for (t.First(); !t.Eof(); t.Next(), ++i) {
    ASSERT_LT(i, rows.size());
    const Row& r = rows[i];
    EXPECT_EQ(t.FieldByName("FileName").AsString(), r.FileName.substr(0, 80));
    EXPECT_EQ(t.FieldByName("ModIdent").AsInteger(), r.ModIdent);
    EXPECT_EQ(t.FieldByName("Version").AsInteger(), r.Version);
    EXPECT_EQ(t.FieldByName("FileSize").AsInteger(), r.FileSize);
    EXPECT_EQ(t.FieldByName("FileAge").AsInteger(), r.FileAge);
    EXPECT_EQ(t.FieldByName("SubDir").AsString(), r.SubDir);
    EXPECT_EQ(t.FieldByName("ModCRC32").AsInteger(), r.CRC);
    EXPECT_EQ(t.FieldByName("ModROL32").AsInteger(), r.ROL);
    EXPECT_EQ(t.FieldByName("AClass").AsInteger(), r.AClass);
  }
  EXPECT_EQ(i, rows.size());

  // Appending to a reopened table continues after the last record.
  t.Append();
  t.FieldByName("FileName").SetAsString("more.dll");
  t.Post();
  t.Close();
  // Close drops the field definitions as well. Open takes them from the file again, so fields must
  // not be used across a Close.
  EXPECT_EQ(t.FieldCount(), 0);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 4);
  t.SetRecNo(3);
  EXPECT_EQ(t.FieldByName("FileName").AsString(), "more.dll");
  EXPECT_EQ(t.FieldByName("AClass").AsInteger(), 0);  // blank number
}

// Shows how AddField adjusts a definition: names are cut to 10 characters and put in capitals,
// number lengths are kept within 1 to 44, and text lengths within 0 to 16384. Decimals of a number
// are at most its length less 2 and not below 0, so (5, 4) becomes (5, 3) and (1, 1) becomes (1,
// 0). Repeated names are accepted, which is why the fields are compared by index.
TEST_F(DbfTableTest, FieldDefinitionsAreNormalised) {
  const struct {
    const char* Name;
    char Type;
    int Length, Decimals;
    const char* StoredName;
    int StoredLength, StoredDecimals;
  } cases[] = {
      {"averylongname", 'C', 20, 3, "AVERYLONGN", 20, 0},
      {"n", 'N', 5, 4, "N", 5, 3},
      {"n", 'N', 0, 0, "N", 1, 0},
      {"n", 'N', 300, 2, "N", 44, 2},
      {"n", 'N', 10, -3, "N", 10, 0},
      {"n", 'N', 1, 1, "N", 1, 0},
      {"d", 'D', 20, 2, "D", 8, 0},
      {"l", 'L', 7, 1, "L", 1, 0},
      {"c", 'C', 20000, 0, "C", 16384, 0},
      {"c", 'C', -5, 0, "C", 0, 0},
      {"x", 'X', 12, 2, "X", 12, 0},
  };
  qv::TDbfTable t;
  // Offsets start at 1 because byte 0 of a record is the deletion flag. A text field of length 0
  // takes no room, so the field after it has the same offset.
  int offset = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    qv::TDbfField& f = t.AddField(c.Name, c.Type, c.Length, c.Decimals);
    EXPECT_EQ(f.FieldName(), c.StoredName);
    EXPECT_EQ(f.Length(), c.StoredLength);
    EXPECT_EQ(f.Decimals(), c.StoredDecimals);
    EXPECT_EQ(f.Offset(), offset);
    offset += c.StoredLength;
  }
  EXPECT_EQ(t.RecordSize(), offset);

  // A created table reads back with the same definitions.
  t.SetFileName(PathOf("DEFS.DBF"));
  t.CreateTable();
  t.Close();
  t.Open();
  ASSERT_EQ(t.FieldCount(), static_cast<int>(std::size(cases)));
  for (int i = 0; i < t.FieldCount(); ++i) {
    EXPECT_EQ(t.Fields(i).FieldName(), cases[i].StoredName);
    EXPECT_EQ(t.Fields(i).FieldType(), cases[i].Type);
    EXPECT_EQ(t.Fields(i).Length(), cases[i].StoredLength);
    EXPECT_EQ(t.Fields(i).Decimals(), cases[i].StoredDecimals);
  }
}

// A record here is 1 + 4 + 5 + 8 + 6 = 24 bytes. The refused values come first, and the same
// Append then goes on to a good Post, so a setter that raises does not end the edit.
TEST_F(DbfTableTest, FieldValues) {
  const std::string path = PathOf("VALUES.DBF");
  qv::TDbfTable t;
  t.SetFileName(path);
  t.AddField("N4", 'N', 4, 0);
  t.AddField("N5", 'N', 5, 0);
  t.AddField("PRICE", 'N', 8, 2);
  t.AddField("TEXT", 'C', 6, 0);
  t.CreateTable();
  t.Append();

  // The limit is on characters, not on magnitude: 12345 needs five places and N4 has four, while
  // -123 just fits with its sign.
  qv::EDbfError e = Catch([&] { t.FieldByName("N4").SetAsInteger(12345); });
  EXPECT_EQ(e.ErrorCode, qv::dbfTooBigValue);
  EXPECT_EQ(std::string(e.what()), "Too big value, file: " + path + ", field: N4");
  // Infinity has no form in a number field and is reported as too big, like a value with too many
  // digits.
  e = Catch([&] { t.FieldByName("N4").SetAsFloat(1.0 / 0.0); });
  EXPECT_EQ(e.ErrorCode, qv::dbfTooBigValue);
  e = Catch([&] { t.FieldByName("TEXT").SetAsInteger(1); });
  EXPECT_EQ(e.ErrorCode, qv::dbfIncorrectDataType);
  EXPECT_EQ(std::string(e.what()), "Incorrect data type, file: " + path + ", field: TEXT");
  EXPECT_EQ(Catch([&] { (void)t.FieldByName("TEXT").AsInteger(); }).ErrorCode, qv::dbfIncorrectDataType);

  t.FieldByName("N4").SetAsInteger(-123);
  t.FieldByName("N5").SetAsInteger(7);
  t.FieldByName("PRICE").SetAsInteger(12);  // with decimals: written as a float
  t.FieldByName("TEXT").SetAsString("abcdefgh");
  t.Post();
  t.Close();  // the created table goes in place
  Bytes file = ReadFile(path);
  // The first record starts right after the header: 32 for the fixed part, 32 for each of the four
  // fields and 2 closing bytes, 162 in all.
  size_t rec = 32 * 4 + 34;
  ASSERT_GE(file.size(), rec + 24);
  EXPECT_EQ(std::string(file.begin() + static_cast<long>(rec), file.begin() + static_cast<long>(rec) + 24),
            " -123    7   12.00abcdef");
  t.Open();

  t.Append();
  t.FieldByName("PRICE").SetAsFloat(-3.14159);
  t.FieldByName("TEXT").SetAsString("abc");
  e = Catch([&] { t.FieldByName("PRICE").SetAsFloat(123456.7); });  // "123456.70" is 9 characters
  EXPECT_EQ(e.ErrorCode, qv::dbfTooBigValue);
  t.Post();
  // The refused 123456.7 left the earlier value in place. As text, a number keeps its leading
  // spaces, while a text field loses the padding after it.
  EXPECT_EQ(t.FieldByName("PRICE").AsString(), "   -3.14");
  EXPECT_EQ(t.FieldByName("TEXT").AsString(), "abc");
  EXPECT_EQ(t.FieldByName("N5").AsInteger(), 0);  // only spaces

  // Writing outside an Append.
  e = Catch([&] { t.FieldByName("TEXT").SetAsString("x"); });
  EXPECT_EQ(e.ErrorCode, qv::dbfNotInEditMode);
  EXPECT_EQ(std::string(e.what()), "Not in edit mode: " + path);

  // Text in a number field that is not an integer.
  t.Append();
  t.FieldByName("N5").SetAsString("1 2");
  t.FieldByName("PRICE").SetAsFloat(12);
  t.Post();
  // SetAsString puts text into a number field without checking that it is a number. The fault
  // shows only when it is read as an integer, and then as std::invalid_argument, not as the
  // table's own error, so callers need to handle both kinds.
  EXPECT_THROW((void)t.FieldByName("N5").AsInteger(), std::invalid_argument);
  EXPECT_THROW((void)t.FieldByName("PRICE").AsInteger(), std::invalid_argument);  // "12.00"
}

// Follows the position and the end flags through appending and walking. The flags tell that a move
// was refused, not where the table stands: on the last record Eof is still false until another
// Next is tried.
TEST_F(DbfTableTest, Navigation) {
  qv::TDbfTable t;
  t.SetFileName(PathOf("NAV.DBF"));
  t.AddField("NAME", 'C', 4, 0);
  t.CreateTable();
  EXPECT_TRUE(t.Eof() && t.Bof());

  t.Append();
  t.FieldByName("NAME").SetAsString("one");
  t.Append();  // posts the first record before starting the second
  EXPECT_EQ(t.RecordCount(), 1);
  t.FieldByName("NAME").SetAsString("two");
  t.Post();
  // The Post before it ended the edit, so a second one has nothing to write and is an error.
  EXPECT_EQ(Catch([&] { t.Post(); }).ErrorCode, qv::dbfNotInEditMode);
  EXPECT_EQ(t.RecordCount(), 2);

  t.First();
  EXPECT_FALSE(t.Eof() || t.Bof());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "one");
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "two");
  EXPECT_FALSE(t.Eof());
  t.Next();  // on the last record: Eof, record unchanged
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(t.CurrentRecord(), 1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "two");

  t.First();
  // A position equal to the record count is allowed but loads nothing, so the fields still show
  // record 0. With two records, 2 is therefore accepted, and 3 and -1 are not.
  t.SetRecNo(2);  // the end: positions without reading
  EXPECT_EQ(t.CurrentRecord(), 2);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "one");
  qv::EDbfError e = Catch([&] { t.SetRecNo(3); });
  EXPECT_EQ(e.ErrorCode, qv::dbfRecordNotFound);
  EXPECT_EQ(std::string(e.what()), "Record not found: " + t.FileName());
  EXPECT_EQ(Catch([&] { t.SetRecNo(-1); }).ErrorCode, qv::dbfRecordNotFound);
}

// Checks which calls need a closed table and which an open one. Defining fields, renaming, opening
// and creating are for a closed table, while counting, moving and appending are for an open one.
TEST_F(DbfTableTest, StateErrors) {
  const std::string path = PathOf("STATE.DBF");
  qv::TDbfTable t;
  t.SetFileName(path);

  EXPECT_EQ(Catch([&] { (void)t.RecordCount(); }).ErrorCode, qv::dbfTableClosed);
  EXPECT_EQ(std::string(Catch([&] { t.First(); }).what()),
            "Can not perform this operation on an closed file: " + path);
  EXPECT_EQ(Catch([&] { t.Append(); }).ErrorCode, qv::dbfTableClosed);
  // Post on a closed table reports the lack of an edit, not the closed table.
  EXPECT_EQ(Catch([&] { t.Post(); }).ErrorCode, qv::dbfNotInEditMode);

  t.CreateTable();
  qv::EDbfError e = Catch([&] { t.AddField("X", 'C', 1, 0); });
  EXPECT_EQ(e.ErrorCode, qv::dbfTableOpen);
  EXPECT_EQ(std::string(e.what()), "Can not perform this operation on an open file: " + path);
  EXPECT_EQ(Catch([&] { t.SetFileName("OTHER.DBF"); }).ErrorCode, qv::dbfTableOpen);
  EXPECT_EQ(Catch([&] { t.SetFileName(path); }).ErrorCode, 0);  // same name: nothing happens
  EXPECT_EQ(Catch([&] { t.Open(); }).ErrorCode, qv::dbfTableOpen);
  EXPECT_EQ(Catch([&] { t.CreateTable(); }).ErrorCode, qv::dbfTableOpen);

  e = Catch([&] { (void)t.FieldByName("missing"); });
  EXPECT_EQ(e.ErrorCode, qv::dbfFieldNotFound);
  EXPECT_EQ(e.FieldName, "missing");
  EXPECT_EQ(std::string(e.what()), "Field not found, file: " + path + ", field: missing");
  EXPECT_EQ(t.FindField("missing"), nullptr);
  EXPECT_EQ(t.FindField("default"), &t.Fields(0));

  try {
    t.AddField("X", 'C', 1, 0);
    FAIL();
  } catch (const qv::EDbfError& f) {
    EXPECT_EQ(f.ErrorCode, qv::dbfTableOpen);
  }
}

// The system error number appears only for the codes 1 and 2, and the field only for code 6,
// although all the cases pass both. Codes with no text of their own fall back to "Error: " and the
// number.
TEST(EDbfError, MessagesByCode) {
  const struct {
    int Code;
    const char* Message;
  } cases[] = {
      {0, "Error: 0"},
      {1, "Can not open file: T.DBF (Error 2)"},
      {2, "Can not create file: T.DBF (Error 2)"},
      {3, "This file is not DBF: T.DBF"},
      {6, "Field not found, file: T.DBF, field: FLD"},
      {9, "File write error: T.DBF"},
      {12, "Error: 12"},
      {13, "File read error: T.DBF"},
      {14, "Error: 14"},
      {-1, "Error: -1"},
  };
  for (const auto& c : cases) {
    qv::EDbfError e(c.Code, "T.DBF", "FLD", 2);
    EXPECT_EQ(std::string(e.what()), c.Message);
    EXPECT_EQ(e.ErrorCode, c.Code);
  }
}

TEST_F(DbfTableTest, OpenAndCreateFailures) {
  const std::string missing = PathOf("MISSING.DBF");
  qv::TDbfTable t;
  t.SetFileName(missing);
  // The 2 in the message is ENOENT, the system's own reason, carried through into the table's
  // error.
  qv::EDbfError e = Catch([&] { t.Open(); });
  EXPECT_EQ(e.ErrorCode, qv::dbfCanNotOpen);
  EXPECT_EQ(std::string(e.what()), "Can not open file: " + missing + " (Error 2)");

  const std::string noDir = PathOf("no/such/dir/T.DBF");
  t.SetFileName(noDir);
  e = Catch([&] { t.CreateTable(); });
  EXPECT_EQ(e.ErrorCode, qv::dbfCanNotCreate);
  EXPECT_EQ(std::string(e.what()), "Can not create file: " + noDir + " (Error 2)");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(t.FieldCount(), 0);  // the stand-in DEFAULT field went with the failure

  // A file that another table holds (open, or being created) can be
  // neither opened nor replaced.
  const std::string path = PathOf("HELD.DBF");
  qv::TDbfTable holder;
  holder.SetFileName(path);
  holder.CreateTable();
  holder.Append();
  holder.Post();
  qv::TDbfTable other;
  other.SetFileName(path);
  // The second creator is refused while the first is still writing, before any file exists under
  // the final name.
  EXPECT_EQ(Catch([&] { other.CreateTable(); }).ErrorCode, qv::dbfCanNotCreate);
  EXPECT_FALSE(fs::exists(path));  // not in place before it is closed
  // Close puts the new table in place and gives up the hold. Opening it again tests the other kind
  // of hold, that of a reader on a finished file.
  holder.Close();
  holder.Open();
  Bytes before = ReadFile(path);
  EXPECT_EQ(Catch([&] { other.Open(); }).ErrorCode, qv::dbfCanNotOpen);
  EXPECT_EQ(Catch([&] { other.CreateTable(); }).ErrorCode, qv::dbfCanNotCreate);
  // The refused attempts must not have changed the held file by a single byte.
  EXPECT_EQ(ReadFile(path), before);
  holder.Close();
  other.Open();  // free again
  EXPECT_EQ(other.RecordCount(), 1);
  other.Close();

  // Creating over an existing table replaces it and leaves no stray files.
  other.AddField("A", 'C', 3, 0);
  other.CreateTable();
  EXPECT_EQ(other.RecordCount(), 0);
  other.Close();
  // Counts every entry, temporary ones included. HELD.DBF is the one file expected, as the failed
  // attempts before it created nothing that stays.
  int files = 0;
  for (auto& entry : fs::directory_iterator(Dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);

  // A table too wide for the 16-bit record size is refused before any file is touched.
  const std::string wide = PathOf("WIDE.DBF");
  qv::TDbfTable w;
  w.SetFileName(wide);
  // Five fields of 16384 and the flag make 81921 bytes, above the 65535 that two bytes can hold.
  for (int i = 0; i < 5; ++i) w.AddField("F" + std::to_string(i), 'C', 16384, 0);
  EXPECT_EQ(Catch([&] { w.CreateTable(); }).ErrorCode, qv::dbfCanNotCreate);
  EXPECT_FALSE(fs::exists(wide));
}

// The new table's name reaches the disk: its folder is synced after the
// rename, and a folder that cannot be synced is a failure, not a success.
TEST_F(DbfTableTest, CreatingSyncsTheFolderAfterTheRename) {
  std::vector<std::string> synced;
  int failWith = 0;
  // The hook sees each durable step before its outcome is known: 0 lets it go on and an error
  // number makes it fail. Other steps are let through, so only folder syncs are recorded or
  // broken.
  qv::SetDurableStepHook([&](qv::TDurableStep step, const std::string& p) {
    if (step != qv::TDurableStep::SyncFolder) return 0;
    synced.push_back(p);
    return failWith;
  });
  const std::string path = PathOf("T.DBF");
  qv::TDbfTable t;
  t.SetFileName(path);
  t.CreateTable();
  EXPECT_TRUE(synced.empty());  // nothing in place yet
  t.Close();
  EXPECT_EQ(synced, std::vector<std::string>{Dir.string() + "/"});
  failWith = EIO;
  t.CreateTable();
  // The failed sync surfaces from Close, since that is where the rename happens, and under the
  // code for a failed creation. The table still ends up closed, so it is not left holding the
  // file.
  EXPECT_EQ(Catch([&] { t.Close(); }).ErrorCode, qv::dbfCanNotCreate);
  EXPECT_FALSE(t.Active());
  // The hook outlives the test unless it is cleared, and it refers to locals that are about to go.
  qv::SetDurableStepHook(nullptr);
}

// A valid table of two records, as bytes, for damaging.
Bytes ValidTable(const std::string& path) {
  {
    // The inner block ends the table's life before the file is read. Its destruction closes it and
    // so puts the file in place.
    qv::TDbfTable t;
    t.SetFileName(path);
    t.AddField("NAME", 'C', 5, 0);
    t.AddField("NUM", 'N', 6, 2);
    t.CreateTable();
    for (const char* name : {"alpha", "beta"}) {
      t.Append();
      t.FieldByName("NAME").SetAsString(name);
      t.FieldByName("NUM").SetAsFloat(1.5);
      t.Post();
    }
  }
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Each case changes one thing in a valid table, or cuts it short, and expects a particular
// refusal. A header must end in its terminator and agree with the fields: lengthening NAME from 5
// to 9 makes the fields need 16 bytes where the header says 12.
TEST_F(DbfTableTest, DamagedFilesAreRefused) {
  const std::string path = PathOf("DAMAGED.DBF");
  const Bytes good = ValidTable(path);  // header size 32 * 2 + 34 = 98, record size 12
  ASSERT_EQ(good.size(), 98u + 2 * 12 + 1);

  // Works on a copy, so cases do not add up, and at() raises if an edit falls outside the file.
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits) {
    Bytes b = good;
    for (auto [pos, value] : edits) b.at(pos) = value;
    return b;
  };
  // One descriptor and the terminator in a header of 65 bytes.
  Bytes minimal(32 + 32 + 1 + 2 + 1, 0);
  // The smallest table that opens: 32 + 32 + 1 bytes of header, then a record of a flag and one
  // letter. The last byte stays 0, which shows that the 0x1A end mark is not required for opening.
  minimal[0] = 3;
  minimal[8] = 65;
  minimal[10] = 2;
  minimal[32] = 'A';
  minimal[32 + 11] = 'C';
  minimal[32 + 16] = 1;
  minimal[64] = 0x0D;
  minimal[65] = ' ';
  minimal[66] = 'z';
  minimal[4] = 1;

  const struct {
    const char* Name;
    Bytes File;
    int Code;  // 0: opens
  } cases[] = {
      {"good", good, 0},
      {"dBase III with memo", with({{0, 0x83}}), qv::dbfNotDbf},
      {"Visual FoxPro", with({{0, 0x30}}), qv::dbfNotDbf},
      {"header size 64", with({{8, 64}, {9, 0}}), qv::dbfNotDbf},
      {"header size 65 with one descriptor", minimal, 0},
      {"header size 32 * n + 33", with({{8, 97}}), 0},
      {"missing terminator", with({{96, 0x00}}), qv::dbfNotDbf},
      {"record size mismatch", with({{10, 13}}), qv::dbfNotDbf},
      {"header larger than file", with({{8, 0xFF}, {9, 0xFF}}), qv::dbfNotDbf},
      {"field length changed", with({{32 + 16, 9}}), qv::dbfNotDbf},
      {"short header", Bytes(good.begin(), good.begin() + 20), qv::dbfNotDbf},
      {"empty file", Bytes{}, qv::dbfNotDbf},
      {"records cut off", Bytes(good.begin(), good.begin() + 98 + 5), qv::dbfRecordNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The table is local to the loop, so the previous one has let go of the file before it is
    // written again.
    WriteFile(path, c.File);
    qv::TDbfTable t;
    t.SetFileName(path);
    // Open also loads the first record. That is why a file with a sound header but only 5 of the
    // 12 bytes of its first record fails here and not at the first move.
    qv::EDbfError e = Catch([&] { t.Open(); });
    EXPECT_EQ(e.ErrorCode, c.Code) << e.what();
    if (c.Code == qv::dbfNotDbf) {
      EXPECT_EQ(std::string(e.what()), "This file is not DBF: " + path);
    }
    if (c.Code != 0) {
      // A table that failed to open is closed and holds nothing.
      EXPECT_FALSE(t.Active());
      EXPECT_EQ(t.FieldCount(), 0);
    }
  }

  WriteFile(path, minimal);
  qv::TDbfTable t;
  t.SetFileName(path);
  t.Open();
  EXPECT_EQ(t.FieldCount(), 1);
  EXPECT_EQ(t.FieldByName("A").AsString(), "z");

  // Records missing after the first (or a count beyond the records): the
  // walk stops with a clean error.
  Bytes cut(good.begin(), good.begin() + 98 + 12 + 4);
  // Byte 6 is the third byte of the record count, so the header now claims 65536 + 2 = 65538
  // records. The file has one whole record and 4 bytes of the next, so Open succeeds and the first
  // Next fails.
  cut[6] = 1;
  t.Close();
  WriteFile(path, cut);
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "alpha");
  EXPECT_EQ(Catch([&] { t.Next(); }).ErrorCode, qv::dbfRecordNotFound);
}

// Deterministic mutations of a valid table: opening and walking it must end
// in the table's own errors (or a conversion error for a number), never in a
// crash or an endless walk.
TEST_F(DbfTableTest, MutatedFilesFailCleanly) {
  const std::string path = PathOf("FUZZ.DBF");
  const Bytes good = ValidTable(path);
  // A fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 rng(2024);
  int opened = 0, refused = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes m = good;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      size_t pos = rng() % m.size();
      // Bias towards the header, where the structure lives.
      if (rng() % 2) pos = rng() % std::min<size_t>(m.size(), 100);
      // The four edits are flipping one bit, replacing a byte, cutting the file at the position
      // and inserting a byte. The last two shift or remove what follows, so the sizes in the
      // header no longer match the data.
      switch (rng() % 4) {
        case 0: m[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: m[pos] = static_cast<uint8_t>(rng()); break;
        case 2: m.resize(pos); break;
        default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint8_t>(rng())); break;
      }
      // A cut at position 0 leaves nothing, and the next edit would take a remainder by zero.
      if (m.empty()) break;
    }
    WriteFile(path, m);
    qv::TDbfTable t;
    t.SetFileName(path);
    try {
      t.Open();
      ++opened;
      int steps = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        // A mutated file has at most 123 + 3 = 126 bytes, of which the header takes at least 65,
        // so 100 records can only mean that the walk does not end.
        ASSERT_LT(++steps, 100);
        for (int f = 0; f < t.FieldCount(); ++f) {
          (void)t.Fields(f).AsString();
          // Caught for each field so the walk goes on. Even the untouched table gets here, because
          // NUM holds "1.50", which is not an integer.
          try {
            if (t.Fields(f).FieldType() == 'N') (void)t.Fields(f).AsInteger();
          } catch (const std::invalid_argument&) {
          }
        }
      }
      t.Append();
      t.Post();
    } catch (const qv::EDbfError& e) {
      // A file that opens and fails later in the walk is counted in both totals. Together the
      // totals show that the edits reach past Open as well as being stopped by the table's checks.
      ++refused;
      ASSERT_TRUE(e.ErrorCode == qv::dbfNotDbf || e.ErrorCode == qv::dbfRecordNotFound ||
                  e.ErrorCode == qv::dbfReadError || e.ErrorCode == qv::dbfWriteError)
          << e.what();
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

namespace dbf_kill {

// Busy processes that keep every core loaded while they live (ended and
// reaped when this goes).
class TMachineLoad {
 public:
  explicit TMachineLoad(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        // volatile makes each addition count as a visible effect, so the compiler must keep the
        // endless loop. The child stays in it until it is killed and never returns into the test.
        volatile uint64_t n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) FPids.push_back(pid);
    }
  }
  ~TMachineLoad() {
    // All are killed before the first wait, so none keeps running meanwhile. The waits then reap
    // them, leaving no zombies.
    for (pid_t pid : FPids) kill(pid, SIGKILL);
    for (pid_t pid : FPids) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> FPids;
};

// Re-creates the module list at path as generation g, table by table: its
// own row, then the modules.
void WriteGeneration(const std::string& path, int g) {
  qv::TDbfTable t;
  t.SetFileName(path);
  qv::DefinePreloadListFields(t);
  t.CreateTable();
  t.Append();
  t.FieldByName("FileName").SetAsString(qv::kPreloadRowName);
  t.Post();
  // The number of modules follows from the generation: 9 gives 9 % 7 + 1 = 3 modules, each of
  // version 9. A reader can thus tell from the versions alone how many rows there should be.
  for (int i = 0; i < g % 7 + 1; ++i) {
    t.Append();
    t.FieldByName("FileName").SetAsString("m" + std::to_string(i) + ".dll");
    t.FieldByName("Version").SetAsInteger(g);
    t.Post();
  }
  t.Close();
}

// Fills list with generation g: (g % 7) + 1 modules, each of version g.
void Generation(int g, qv::TWModDescList& list) {
  for (int i = 0; i < g % 7 + 1; ++i) {
    auto* f = new qv::TWMFile(0);
    f->FFileName = "m" + std::to_string(i) + ".dll";
    f->FModIdent = i + 1;
    f->FVersion = g;
    f->FFileSize = 1000 + i;
    list.Add(static_cast<qv::TIdentItem*>(f));
  }
}

// Empty when the list at path opens whole: its own row, then the modules of
// one generation, all of them; else what is wrong.
std::string CheckWhole(const std::string& path) {
  try {
    qv::TDbfTable t;
    t.SetFileName(path);
    t.Open();
    if (t.Eof() || t.FieldByName("FileName").AsString() != qv::kPreloadRowName) return "no list row first";
    int64_t modules = t.RecordCount() - 1;
    int64_t generation = -1;
    for (t.Next(); !t.Eof(); t.Next()) {
      const int64_t version = t.FieldByName("Version").AsInteger();
      if (generation >= 0 && version != generation) return "modules of two generations";
      generation = version;
    }
    // Catches a list that opens cleanly but is short: version 9 with two modules is reported, as
    // it needs three. A list with no modules at all leaves the generation at -1 and is reported
    // too.
    if (generation < 0 || generation % 7 + 1 != modules)
      return std::to_string(modules) + " modules of generation " + std::to_string(generation);
    return "";
  } catch (const std::exception& e) {
    // A torn file makes Open or Next raise, and its message becomes the answer, so the failed
    // check says what was wrong.
    return e.what();
  }
}

}  // namespace dbf_kill

// A table re-created again and again (by the table itself, then through the
// module list's writer) by a process killed at any moment, on a machine kept
// busy: every kill leaves the old table or the new one, whole, and the
// files a killed creator leaves do not pile up.
TEST_F(DbfTableTest, KilledWhileRecreatedLeavesTheOldOrTheNewTableWhole) {
  using namespace dbf_kill;
  const std::string path = PathOf(qv::kPreloadListName);
  {
    // A whole generation 0 is in place before the first kill, so a writer that dies before
    // finishing anything still leaves a list to find.
    qv::TWModDescList first;
    Generation(0, first);
    ASSERT_TRUE(qv::WritePreloadList(path, first));
  }
  // hardware_concurrency may answer 0 when the count is unknown. The bounds turn 0 into 2 and 16
  // into 6.
  TMachineLoad load(std::max(2u, std::min(6u, std::thread::hardware_concurrency())));
  constexpr int kKills = 48;
  for (int round = 0; round < kKills; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    // The child must not leave this endless loop: it would go on with the test as a second copy
    // and run the destructor of its copy of the load.
    if (writer == 0) {
      for (int g = round * 1000 + 1;; ++g) {
        // Even rounds write through the table row by row, odd ones through WritePreloadList, so
        // both ways of replacing the list get killed.
        if (round % 2 == 0) {
          WriteGeneration(path, g);
          continue;
        }
        qv::TWModDescList list;
        Generation(g, list);
        qv::WritePreloadList(path, list);
      }
    }
    // Moments spread over the first rewrites and into the middle of later ones.
    usleep(static_cast<useconds_t>(200 + (round * 7919) % 20000));
    kill(writer, SIGKILL);
    // Waiting makes sure that the writer is gone, with its hold on the files, before the list is
    // opened for the check.
    ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
    EXPECT_EQ(CheckWhole(path), "") << "kill " << round;
  }
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(Dir)) left += e.path().filename() != qv::kPreloadListName;
  // One leftover is allowed, as no writer ran after the last kill to clear it. More would mean
  // that those of earlier kills stay.
  EXPECT_LE(left, 1u);
}
