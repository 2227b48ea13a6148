/*
 * Checks how a TPDDataSource and its data sets are written to and read from the binary job data,
 * mostly byte for byte, and how the data sets behave in memory. The helpers at the top build the
 * same one-record job twice, once as raw bytes and once as objects, so that writer and reader are
 * each held to an independent form. Many of the tests patch those raw bytes, wrap them with Header
 * again if needed, and load them to see what is accepted, skipped or refused. Tests on the
 * PDDataSource fixture have the data set classes registered first; those under PDDataSet work on
 * data set objects directly, without any job data. The reference hooks are shared global state, so
 * a test changes them only through a HooksScope.
 */
#include "printdoc/data/pddb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/object/sysutils.h"
#include "printdoc/pdtestutil.h"

namespace qv::printdoc {
namespace {

using pdtest::Bytes;
using pdtest::Hex;
using pdtest::LE32;
using pdtest::Short;

// The count form is needed: a std::string made from the literal "\0" would stop at the terminator
// and be empty.
const std::string kNul(1, '\0');

// The header carries the component's byte count, so a test that changes the component's length
// passes it through here again instead of patching the finished job data.
std::string Header(const std::string& component) {
  return Bytes("FF 0A 00") + "TPDDATASOURCE" + kNul + Bytes("30 10") + LE32(uint32_t(component.size())) + component;
}

// The smallest job data: one data set "Lines", one integer field A, one record 42.
std::string MinimalJobData() {
  // Each property is a name followed by a type byte and the value: 06 a text with a length byte,
  // 07 an identifier, 02 a one-byte integer, 0A a block with a four-byte length, 0E a collection
  // whose items each start with 01 and end with 00.
  std::string c = "TPF0" + Short("TPDDataSource") + Short("Src");
  c += Short("DataSets") + Bytes("0E 01");
  c += Short("ObjClass") + Bytes("06") + Short("TPDDataSet");
  c += Short("DataSet.Name") + Bytes("06") + Short("Lines");
  c += Short("DataSet.FieldDefs") + Bytes("0E 01");
  c += Short("FieldName") + Bytes("06") + Short("A");
  c += Short("VarType") + Bytes("07") + Short("vtInteger");
  c += Short("UserName") + Bytes("06") + Short("A");
  c += Bytes("00 00");  // item, collection
  c += Short("DataSet.RawRecCount") + Bytes("02 01");
  c += Short("DataSet.StreamVersion") + Bytes("02 01");
  // The block is five bytes long: the kind byte 02 and then 42 as four bytes, lowest first (2A 00
  // 00 00).
  c += Short("DataSet.Data") + Bytes("0A") + LE32(5) + Bytes("02 2A 00 00 00");
  c += Bytes("00 00 00 00");  // item, collection, root properties, children
  return Header(c);
}

// Builds through the object interface the same job that MinimalJobData spells out in bytes; a
// change to one has to be made in the other too.
std::unique_ptr<TPDDataSource> MinimalSource() {
  auto src = std::make_unique<TPDDataSource>();
  src->SetName("Src");
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Lines");
  ds->FieldDefs()->Add(vtInteger, "A");
  // The field is defined before the count is set, so the record already has a typed value when
  // SetValue writes to it.
  ds->SetRawRecCount(1);
  ds->SetStreamVersion(1);
  ds->SetValue(0, 0, VarType::Integer(42));
  src->AddDataSet(std::move(ds));
  return src;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The bytes of a data set's "Data" property in a written job data.
std::string DataPayload(const std::string& jobData) {
  // The mark includes the name's length byte and the type byte, so a longer property name that
  // merely begins the same way does not match. The first match wins, which makes this the payload
  // of the first data set only.
  std::string mark = Short("DataSet.Data") + Bytes("0A");
  size_t at = jobData.find(mark);
  if (at == std::string::npos) return "<none>";
  at += mark.size();
  // Each byte goes through uint8_t first: where char is signed, a byte such as 80 would otherwise
  // widen to a negative number and spoil the higher bits of the length.
  uint32_t n = uint8_t(jobData[at]) | uint8_t(jobData[at + 1]) << 8 | uint8_t(jobData[at + 2]) << 16 |
               uint32_t(uint8_t(jobData[at + 3])) << 24;
  return jobData.substr(at + 4, n);
}

// Puts reference hooks in place for one scope and brings the earlier ones back at its end, even
// when an ASSERT leaves the test early. Scopes may nest, because they are undone in reverse order.
class HooksScope {
 public:
  // FSaved is filled in the initializer list, before the body replaces the hooks; the other way
  // round it would save the new ones.
  explicit HooksScope(TPDReferenceHooks hooks) : FSaved(PDReferenceHooks()) { SetPDReferenceHooks(std::move(hooks)); }
  ~HooksScope() { SetPDReferenceHooks(FSaved); }

 private:
  TPDReferenceHooks FSaved;
};

class PDDataSource : public ::testing::Test {
 protected:
  // Loading creates data sets from the class name in ObjClass, so the classes have to be
  // registered before a test reads job data.
  void SetUp() override { RegisterPDDataSetClasses(); }
};

TEST_F(PDDataSource, MinimalJobDataIsWrittenByteForByteAndReadsBack) {
  const std::string expected = MinimalJobData();
  const std::string written = MinimalSource()->SaveToString();
  // Compared as hex so that a failure shows readable bytes.
  EXPECT_EQ(Hex(written), Hex(expected));

  // The checked-in file was made by the writer (QV_WRITE_FIXTURES=1 makes it again).
  const std::string file = std::string(QV_SOURCE_DIR) + "/tests/printdoc/data/minimal_jobdata.bin";
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // next line reads it back.
  if (std::getenv("QV_WRITE_FIXTURES")) std::ofstream(file, std::ios::binary) << written;
  EXPECT_EQ(Hex(ReadFile(file)), Hex(expected));

  TPDDataSource src;
  src.LoadFromString(ReadFile(file));
  EXPECT_EQ(src.GetName(), "Src");
  ASSERT_EQ(src.DataSetCount(), 1);
  TPDDataSet* ds = src.DataSet(0);
  EXPECT_EQ(ds->InternalName(), "Lines");
  ASSERT_EQ(ds->FieldCount(), 1);
  EXPECT_EQ(ds->FieldDefs()->Items(0)->GetVarType(), vtInteger);
  EXPECT_EQ(ds->RawRecCount(), 1);
  VarType v = ds->GetValue(0, 0);
  EXPECT_EQ(v.Kind, vtInteger);
  EXPECT_EQ(v.Number, 42);
  // Saving what was loaded closes the circle: nothing may be lost or added by reading.
  EXPECT_EQ(src.SaveToString(), expected);
}

TEST_F(PDDataSource, WidePropertiesRoundTrip) {
  TPDDataSource src;
  src.SetName("Job");
  auto* link = static_cast<TDataSetLink*>(src.Links()->Add());
  link->FMasterTable = "Orders";
  link->FChildTable = "Lines";
  link->FMasterField = "Id";
  link->FChildField = "OrderId";
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Lines");
  ds->SetRefColNum(7);
  ds->SetAliasInfo(3);
  ds->SetOneRowDataset(true);
  // The last argument is the reference column, read back below through GetRefColNum. The caption
  // "Shown" is given here only to show that it does not survive: after loading, the caption is the
  // field name again.
  TPDFieldDef* f = ds->FieldDefs()->Add(vtString, "Text", "Shown", 12);
  f->FLinkTable = 4;
  f->FVisible = false;
  f->FAliasInfo = "Alias";
  f->FDesc = "desc";
  f->FExpression = "1+1";
  f->SetUserName("User");
  ds->SetRawRecCount(2);
  // 300 characters are more than a single length byte can count (255), so this value needs a
  // longer form than "short" in the next record.
  ds->SetValue(0, 0, VarType::Str(std::string(300, 'z')));
  ds->SetValue(1, 0, VarType::Str("short"));
  src.AddDataSet(std::move(ds));
  const std::string bytes = src.SaveToString();

  TPDDataSource back;
  back.LoadFromString(bytes);
  ASSERT_EQ(back.Links()->Count(), 1);
  // The child table comes first and the master second, and letter case does not matter.
  EXPECT_EQ(back.Links()->FindLink("lines", "ORDERS"), back.Links()->Items(0));
  EXPECT_EQ(back.Links()->FindLink("Lines", "Other"), nullptr);
  TPDDataSet* d = back.DataSet(0);
  EXPECT_EQ(d->GetRefColNum(), 7);
  EXPECT_EQ(d->GetAliasInfo(), 3);
  EXPECT_TRUE(d->GetOneRowDataset());
  const TPDFieldDef* g = d->FieldDefs()->Items(0);
  EXPECT_EQ(g->GetRefColNum(), 12);
  EXPECT_EQ(g->FLinkTable, 4);
  EXPECT_FALSE(g->FVisible);
  EXPECT_EQ(g->FAliasInfo, "Alias");
  EXPECT_EQ(g->FDesc, "desc");
  EXPECT_EQ(g->FExpression, "1+1");
  EXPECT_EQ(g->GetUserName(), "User");
  EXPECT_EQ(g->GetCaption(), "Text");  // captions are not written
  EXPECT_EQ(d->RawValue(0, 0).Text, std::string(300, 'z'));
  EXPECT_EQ(back.SaveToString(), bytes);
}

// Two records with a reference field (collection 5) and a fixed-point field.
std::unique_ptr<TPDDataSource> DishSource(int32_t version) {
  // Quantities are held in millionths: 1500000 is 1.5 and 2000000 is 2. The version decides
  // whether anything follows the values in "Data".
  auto src = std::make_unique<TPDDataSource>();
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Dishes");
  ds->FieldDefs()->Add(vtInteger, "Dish", "", 5);
  ds->FieldDefs()->Add(vtFrac, "Qty");
  ds->SetRawRecCount(2);
  ds->SetStreamVersion(version);
  ds->SetValue(0, 0, VarType::Integer(101));
  ds->SetValue(0, 1, VarType::Frac(1500000));
  ds->SetValue(1, 0, VarType::Integer(102));
  ds->SetValue(1, 1, VarType::Frac(2000000));
  src->AddDataSet(std::move(ds));
  return src;
}

TEST_F(PDDataSource, StreamVersionsAndReferenceTexts) {
  // Values run record by record, field by field: 02 and four bytes for the dish, 05 and eight
  // bytes for the quantity, 14 bytes a record. 101 is 65 hex, and 1500000 is 16E360 hex, stored as
  // 60 E3 16.
  const std::string values = Bytes("02 65 00 00 00 05 60 E3 16 00 00 00 00 00 02 66 00 00 00 05 80 84 1E 00 00 00 00 00");
  TPDReferenceHooks soupAndSalad;
  soupAndSalad.Resolver = [](int32_t ident, int32_t col) -> std::string {
    // The 5 is the reference column given to the field "Dish"; a lookup with another column would
    // give an empty text and fail the checks below.
    return col == 5 ? (ident == 101 ? "Soup" : ident == 102 ? "Salad" : "?") : "";
  };
  HooksScope hooks(soupAndSalad);

  EXPECT_EQ(Hex(DataPayload(DishSource(1)->SaveToString())), Hex(values));
  // Version 2 adds a flag byte after the values. It is 00 here because the data set was never
  // opened, so there are no reference texts to write.
  EXPECT_EQ(Hex(DataPayload(DishSource(2)->SaveToString())), Hex(values + Bytes("00")));
  auto resolved = DishSource(2);
  resolved->DataSet(0)->Open();
  const std::string withTexts = resolved->SaveToString();
  // Now the flag is 01, and the texts follow in record order, each with a 01 of its own in front.
  // "Qty" is no reference field and adds nothing.
  EXPECT_EQ(Hex(DataPayload(withTexts)), Hex(values + Bytes("01 01") + Short("Soup") +
                                                 Bytes("01") + Short("Salad")));

  // Neither version carries texts here, version 1 because it has no place for them and version 2
  // because its flag is 00, so both must come to the same result through Open.
  for (int version : {1, 2}) {
    TPDDataSource src;
    src.LoadFromString(DishSource(version)->SaveToString());
    TPDDataSet* ds = src.DataSet(0);
    EXPECT_FALSE(ds->RefTextsResolved());
    EXPECT_EQ(ds->GetValue(0, 0).Text, "") << version;  // not resolved before Open
    src.Open();
    EXPECT_EQ(ds->GetValue(0, 0).Text, "Soup") << version;
    EXPECT_EQ(ds->GetValue(1, 0).Text, "Salad") << version;
    EXPECT_EQ(ds->GetValue(1, 1).Number, 2000000) << version;
  }

  // Texts that travel with the data are kept: Open resolves nothing again.
  TPDReferenceHooks otherText;
  otherText.Resolver = [](int32_t, int32_t) { return std::string("other"); };
  // Covers the first scope until the test ends. Its different answer makes it visible whether a
  // text came from the stream or from the hook.
  HooksScope other(otherText);
  TPDDataSource src;
  src.LoadFromString(withTexts, 1);
  EXPECT_TRUE(src.DataSet(0)->RefTextsResolved());
  src.Open();
  EXPECT_EQ(src.DataSet(0)->GetValue(0, 0).Text, "Soup");
  EXPECT_EQ(src.DataSet(0)->GetCurrentValue(0).Number, 101);
  src.DataSet(0)->SetCurrentValue(0, VarType::Integer(7));  // the hook gives the text
  EXPECT_EQ(src.DataSet(0)->GetValue(0, 0).Text, "other");
  src.DataSet(0)->SetValue(1, 0, VarType::Integer(8));  // the value's own text
  EXPECT_EQ(src.DataSet(0)->GetValue(1, 0).Text, "8");
}

TEST_F(PDDataSource, WideIntegersTravelAsFixedPoint) {
  auto src = std::make_unique<TPDDataSource>();
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("T");
  ds->FieldDefs()->Add(vtInteger, "I");
  ds->SetRawRecCount(1);
  // 2147483648 is one more than a signed 32-bit integer can hold, so the four-byte form will not
  // do and the value is written as 05 with eight bytes.
  ds->SetValue(0, 0, VarType::Integer(2147483648LL));
  src->AddDataSet(std::move(ds));
  std::string bytes = src->SaveToString();
  EXPECT_EQ(Hex(DataPayload(bytes)), "05 00 00 00 80 00 00 00 00");

  TPDDataSource back;
  back.LoadFromString(bytes);
  // The kind comes from the field definition and not from the kind byte in the stream, which is
  // why the value is an integer again.
  EXPECT_EQ(back.DataSet(0)->GetValue(0, 0).Kind, vtInteger);
  EXPECT_EQ(back.DataSet(0)->GetValue(0, 0).Number, 2147483648LL);

  // The same bytes in a fixed-point field are 2147.483648.
  std::string asFrac = bytes;
  size_t at = asFrac.find(Short("vtInteger"));
  // Ten bytes are the length byte and the nine letters of "vtInteger". "vtFrac" takes seven, so
  // the component shrinks by three and gets a new header below.
  asFrac.replace(at, 10, Short("vtFrac"));
  std::string comp = asFrac.substr(asFrac.find("TPF0"));
  TPDDataSource frac;
  frac.LoadFromString(Header(comp));
  EXPECT_EQ(frac.DataSet(0)->GetValue(0, 0).Kind, vtFrac);
  // The text shows four decimals, while Number keeps all six.
  EXPECT_EQ(ValueToText(frac.DataSet(0)->GetValue(0, 0)), "2147.4836");
  EXPECT_EQ(frac.DataSet(0)->GetValue(0, 0).Number, 2147483648LL);
}

TEST_F(PDDataSource, ErrorsWithTheSystemsTexts) {
  // Gives class and message in one text, so each check below covers both the exception type and
  // its wording.
  auto message = [](const std::string& bytes) -> std::string {
    try {
      TPDDataSource src;
      src.LoadFromString(bytes);
    } catch (const Exception& e) {
      return e.ClassName() + ": " + e.Message();
    }
    return "no error";
  };
  const std::string good = MinimalJobData();
  EXPECT_EQ(message(Bytes("FE 0A 00") + good.substr(3)), "EReadError: Invalid stream format");
  EXPECT_EQ(message(Bytes("FF 0A 00") + std::string(80, 'N') + kNul), "EReadError: Invalid stream format");
  std::string badSig = good;
  badSig[badSig.find("TPF0") + 3] = '1';
  EXPECT_EQ(message(badSig), "EReadError: Invalid stream format");

  // An item without ObjClass holds no data set.
  std::string c = "TPF0" + Short("TPDDataSource") + Short("S") + Short("DataSets") + Bytes("0E 01") + Short("ObjClass") +
                  Bytes("06") + Short("TPDDataSet") + Bytes("00 01 00 00 00 00");
  // The bytes after the first item close it, open a second one and close that at once. The index
  // in the message counts from 0, so the empty second item is number 1.
  EXPECT_EQ(message(Header(c)), "EPDDataError: Error loading datasets: no dataset 1");

  TPDDataSource src;
  src.LoadFromString(good);
  // Names are matched without regard to case. The second argument chooses what a missing name
  // does: true raises, false gives a null pointer.
  EXPECT_EQ(src.FindDataSet("LINES", true), src.DataSet(0));
  EXPECT_EQ(src.FindDataSet("Nope", false), nullptr);
  try {
    src.FindDataSet("Nope", true);
    // Reached only if FindDataSet did not raise.
    ADD_FAILURE();
  } catch (const EPDDataError& e) {
    EXPECT_EQ(e.Message(), "Unknown dataset \"Nope\"");
  }
  EXPECT_EQ(message(""), "no error");
}

TEST_F(PDDataSource, TruncatedJobDataGivesTheReadingError) {
  const std::string good = MinimalJobData();
  // Tries each cut from one byte up to one byte short of the end, so even the closing zero bytes
  // are required, and each cut must end in EReadError and no other exception.
  for (size_t n = 0; n < good.size(); ++n) {
    TPDDataSource src;
    if (n == 0) continue;  // an empty text is no job data at all
    EXPECT_THROW(src.LoadFromString(good.substr(0, n)), EReadError) << n;
  }
}

TEST_F(PDDataSource, OversizedJobDataGivesTheReadingError) {
  std::string good = MinimalJobData();
  auto load = [](const std::string& bytes) {
    TPDDataSource src;
    src.LoadFromString(bytes);
  };
  // Replaces the first occurrence in a fresh copy. If the pattern is not found, replace throws
  // std::out_of_range, which EXPECT_THROW reports as the wrong type, so a stale pattern cannot
  // pass unnoticed.
  auto patched = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string count = Short("DataSet.RawRecCount");
  // A record count beyond the bytes that follow is refused before anything is sized.
  EXPECT_THROW(load(patched(count + Bytes("02 01"), count + Bytes("04 FF FF FF 7F"))), EReadError);
  EXPECT_THROW(load(patched(count + Bytes("02 01"), count + Bytes("04 00 00 01 00"))), EReadError);
  // "Data" longer than the stream, and values beyond "Data"'s own length.
  const std::string data = Short("DataSet.Data") + Bytes("0A");
  EXPECT_THROW(load(patched(data + LE32(5), data + LE32(0xFFFFFFF0))), EReadError);
  // "Data" ends after the kind byte and two of the four number bytes, so the value is cut in the
  // middle.
  EXPECT_THROW(load(patched(data + LE32(5) + Bytes("02 2A 00 00 00"), data + LE32(3) + Bytes("02 2A 00"))), EReadError);
  // Version 2 without its flag byte.
  EXPECT_THROW(load(patched(Short("DataSet.StreamVersion") + Bytes("02 01"), Short("DataSet.StreamVersion") + Bytes("02 02"))),
               EReadError);
  // A negative count is no count.
  EXPECT_THROW(load(patched(count + Bytes("02 01"), count + Bytes("02 FF"))), EReadError);
}

TEST_F(PDDataSource, RecordsWithoutFieldsAndLateFieldDefinitions) {
  // Wraps the given properties into a job with a single virtual data set; the four zero bytes
  // close the item, the collection, the root's properties and its children.
  auto dataSet = [](const std::string& props) {
    return Header("TPF0" + Short("TPDDataSource") + Short("S") + Short("DataSets") + Bytes("0E 01") + Short("ObjClass") +
                  Bytes("06") + Short("TPDVDataSet") + props + Bytes("00 00 00 00"));
  };
  const std::string count = Short("DataSet.RawRecCount");
  // A virtual data set of 500 records and no fields: nothing to count in bytes.
  TPDDataSource src;
  // F4 01 is 500, lowest byte first. With no fields a record takes no bytes, so an empty "Data" is
  // right for any count.
  src.LoadFromString(dataSet(count + Bytes("03 F4 01") + Short("DataSet.Data") + Bytes("0A") + LE32(0)));
  EXPECT_EQ(src.DataSet(0)->RawRecCount(), 500);
  // Field -2 gives the record's own position instead of a stored value.
  EXPECT_EQ(src.DataSet(0)->GetValue(499, -2).Number, 499);
  TPDDataSource capped;
  // 0F4241 hex is 1000001. As the length of "Data" cannot limit records without fields, a fixed
  // cap has to.
  EXPECT_THROW(capped.LoadFromString(dataSet(count + Bytes("04 41 42 0F 00"))), EReadError);

  // Field definitions after the count: "Data" is checked against them, and
  // what is written reads back the same.
  const std::string defs = Short("DataSet.FieldDefs") + Bytes("0E 01") + Short("FieldName") + Bytes("06") + Short("A") +
                           Short("VarType") + Bytes("07") + Short("vtInteger") + Bytes("00 00");
  TPDDataSource late;
  // The count is read while there are still no fields; the ten bytes are then two records of one
  // five-byte integer each.
  late.LoadFromString(dataSet(count + Bytes("02 02") + defs + Short("DataSet.Data") + Bytes("0A") + LE32(10) +
                              Bytes("02 01 00 00 00 02 02 00 00 00")));
  EXPECT_EQ(late.DataSet(0)->GetValue(1, 0).Number, 2);
  TPDDataSource shortData;
  EXPECT_THROW(shortData.LoadFromString(dataSet(count + Bytes("02 02") + defs + Short("DataSet.Data") + Bytes("0A") +
                                                LE32(1) + Bytes("00"))),
               EReadError);
  TPDDataSource noData;
  // Without "Data" the records still exist and have the field's type, and they are written as
  // zeros.
  noData.LoadFromString(dataSet(count + Bytes("02 02") + defs));
  EXPECT_EQ(noData.DataSet(0)->GetValue(1, 0).Kind, vtInteger);
  const std::string written = noData.SaveToString();
  EXPECT_EQ(Hex(DataPayload(written)), "02 00 00 00 00 02 00 00 00 00");
  TPDDataSource back;
  back.LoadFromString(written);
  EXPECT_EQ(back.SaveToString(), written);
}

TEST_F(PDDataSource, PropertyErrorsAreSkipped) {
  std::string good = MinimalJobData();
  std::string comp = good.substr(good.find("TPF0"));
  // Three properties that cannot be set: an unknown name, a value that does not fit a boolean, and
  // a path through an object that does not exist. They also differ in type byte, so each has to be
  // passed over by its own length.
  std::string extra = Short("DataSet.Bogus") + Bytes("02 07") + Short("DataSet.OneRowDataset") + Bytes("07") +
                      Short("Maybe") + Short("Nope.Deeper") + Bytes("0C") + LE32(2) + "ab";
  // Placed right before "Data": if a bad value were not consumed to its last byte, the reader
  // would lose its place and 42 would not arrive.
  comp.insert(comp.find(Short("DataSet.Data")), extra);
  TPDDataSource src;
  src.LoadFromString(Header(comp));
  EXPECT_EQ(src.DataSet(0)->GetValue(0, 0).Number, 42);
}

TEST_F(PDDataSource, ObjClassChoosesTheDataSetClass) {
  std::string c = "TPF0" + Short("TPDDataSource") + Short("S") + Short("DataSets") + Bytes("0E 01") + Short("ObjClass") +
                  Bytes("06") + Short("TPDVDataSet") + Short("DataSet.Name") + Bytes("06") + Short("Rows[2]") +
                  Bytes("00 01") + Short("ObjClass") + Bytes("06") + Short("TNoSuchClass") + Bytes("00 00 00 00");
  TPDDataSource src;
  src.LoadFromString(Header(c));
  ASSERT_EQ(src.DataSetCount(), 2);
  EXPECT_TRUE(src.DataSet(0)->IsVirtual());
  EXPECT_EQ(src.DataSets()->Items(0)->GetObjClass(), "TPDVDataSet");
  EXPECT_FALSE(src.DataSet(1)->IsVirtual());
  // An unknown class name falls back to the ordinary data set, and ObjClass then tells the class
  // in use, not the name that was read.
  EXPECT_EQ(src.DataSets()->Items(1)->GetObjClass(), "TPDDataSet");
  EXPECT_EQ(src.IndexOfName("Any[9]"), 0);  // a virtual data set answers any name with "["
  EXPECT_EQ(src.IndexOfDataSet(src.DataSet(1)), 1);
}

TEST(PDDataSet, VirtualDataSetsTakeTheirCountFromTheName) {
  // The number in brackets is the count. Brackets without a number give 1, and a name without
  // brackets gives 0.
  EXPECT_EQ(TPDVDataSet("Rows[3]").RawRecCount(), 3);
  EXPECT_EQ(TPDVDataSet("Rows[x]").RawRecCount(), 1);
  EXPECT_EQ(TPDVDataSet("Rows").RawRecCount(), 0);
  EXPECT_EQ(TPDVDataSet("Rows[1000000]").RawRecCount(), 1000000);
  // One million is the last count allowed; one more raises in the constructor.
  EXPECT_THROW(TPDVDataSet("Rows[1000001]"), EReadError);
  TPDVDataSet v("Rows[3]");
  EXPECT_EQ(v.InternalName(), "Virtual");
  // The virtual data set has no field "x", yet the filter neither fails nor hides a record.
  v.Filter({}, "x=1", nullptr, nullptr);
  EXPECT_EQ(v.RecCount(), 3);
}

TEST(PDDataSet, RawRecCountKeepsRowsAndTypesNewOnes) {
  TPDDataSet ds;
  ds.FieldDefs()->Add(vtInteger, "I");
  ds.FieldDefs()->Add(vtString, "S");
  ds.FieldDefs()->Add(vtFrac, "F");
  ds.SetRawRecCount(2);
  ds.SetValue(0, 0, VarType::Integer(1));
  ds.SetValue(1, 1, VarType::Str("b"));
  // Growing from 2 to 5 keeps the first two records, and the three new ones get the kind of each
  // field rather than vtNone.
  ds.SetRawRecCount(5);
  EXPECT_EQ(ds.RecCount(), 5);
  EXPECT_EQ(ds.GetValue(0, 0).Number, 1);
  EXPECT_EQ(ds.GetValue(1, 1).Text, "b");
  for (int r = 2; r < 5; ++r) {
    EXPECT_EQ(ds.GetValue(r, 0).Kind, vtInteger);
    EXPECT_EQ(ds.GetValue(r, 1).Kind, vtString);
    EXPECT_EQ(ds.GetValue(r, 2).Kind, vtFrac);
    EXPECT_EQ(ds.GetValue(r, 2).Number, 0);
  }
  // A field added later widens the records when the count is applied again.
  ds.FieldDefs()->Add(vtBoolean, "B");
  // The count is the same as before; setting it again is what gives the existing records their
  // fourth value.
  ds.SetRawRecCount(5);
  EXPECT_EQ(ds.GetValue(4, 3).Kind, vtBoolean);
  EXPECT_EQ(ds.GetValue(1, 1).Text, "b");
  ds.Append();
  EXPECT_EQ(ds.RawRecCount(), 6);
  // Append moves the cursor to the record it added, index 5 of six.
  EXPECT_EQ(ds.Cursor(), 5);
  EXPECT_TRUE(ds.IsLast());
}

TEST(PDDataSet, ValueAccessAndBounds) {
  TPDDataSet empty;
  empty.FieldDefs()->Add(vtInteger, "I");
  // With fields but no records, position 0 reads as an empty text and not as "Error!", while the
  // current value has no kind at all.
  EXPECT_EQ(empty.GetValue(0, 0).Kind, vtString);
  EXPECT_EQ(empty.GetValue(0, 0).Text, "");
  EXPECT_EQ(empty.GetCurrentValue(0).Kind, vtNone);

  TPDDataSet ds;
  ds.FieldDefs()->Add(vtInteger, "Price", "Cost");
  ds.FieldDefs()->Items(0)->SetUserName("Amount");
  ds.SetRawRecCount(3);
  for (int r = 0; r < 3; ++r) ds.SetValue(r, 0, VarType::Integer(10 * r));
  EXPECT_EQ(ds.GetValue(2, -2).Number, 2);
  // One step outside on each side: positions -1 and 3 of three records, fields 1 and -1 of one
  // field. Field -1 is an error although -2 has a meaning.
  for (auto [pos, field] : {std::pair{-1, 0}, {3, 0}, {0, 1}, {0, -1}}) {
    EXPECT_EQ(ds.GetValue(pos, field).Text, "Error!") << pos << "," << field;
    ds.SetValue(pos, field, VarType::Integer(99));  // ignored
  }
  // A field answers to its name, caption and user name in any letter case, and a trailing " desc"
  // is ignored.
  EXPECT_EQ(ds.FieldIndexByName("price desc"), 0);
  EXPECT_EQ(ds.FieldIndexByName("COST"), 0);
  EXPECT_EQ(ds.FieldIndexByName("amount"), 0);
  EXPECT_EQ(ds.FieldIndexByName("Nope"), -1);
  ds.First();
  ds.Next();
  EXPECT_EQ(ds.GetValueByName("Price").Number, 10);
  ds.SetValueByName("Price", VarType::Integer(11));
  ds.SetValueByName("Nope", VarType::Integer(12));
  EXPECT_EQ(ds.GetValue(1, 0).Number, 11);
  EXPECT_EQ(ds.GetValueByName("Nope").Kind, vtNone);
  ds.Next();
  ds.Next();
  // From record 1 the first Next reaches the last record, 2, and the second stays there.
  EXPECT_EQ(ds.Cursor(), 2);
}

TEST(PDDataSet, CopiesAndAppends) {
  TPDDataSet a;
  a.SetName("A");
  a.FieldDefs()->Add(vtInteger, "I");
  a.FieldDefs()->Add(vtString, "S");
  a.SetRawRecCount(3);
  for (int r = 0; r < 3; ++r) {
    a.SetValue(r, 0, VarType::Integer(r));
    a.SetValue(r, 1, VarType::Str(std::string(1, char('a' + r))));
  }
  // Keeps records 1 and 2 ("b" and "c") in view; record 0 remains in the raw data. The Next below
  // puts the cursor on the second visible record.
  a.Filter({}, "I>0", nullptr, nullptr);
  ASSERT_EQ(a.RecCount(), 2);
  a.Next();

  TPDDataSet all, view;
  // Assign takes the raw records whatever the filter, CopyView only the visible ones. Neither may
  // move the source's cursor, hence the check that it is still 1.
  all.Assign(&a);
  view.CopyView(&a);
  EXPECT_EQ(a.Cursor(), 1);
  EXPECT_EQ(all.RawRecCount(), 3);
  EXPECT_EQ(all.GetName(), "A");
  EXPECT_EQ(view.RawRecCount(), 2);
  EXPECT_EQ(view.GetValue(0, 1).Text, "b");

  TPDDataSet b;
  b.FieldDefs()->Add(vtString, "S");
  b.FieldDefs()->Add(vtInteger, "Other");
  b.SetRawRecCount(1);
  b.SetValue(0, 0, VarType::Str("x"));
  // Fields are paired by name and not by position: "S" is second in the view and first here.
  // "Other" has no partner, so it stays 0 in the added records.
  b.AppendDataSet(&view);
  ASSERT_EQ(b.RawRecCount(), 3);
  EXPECT_EQ(b.GetValue(1, 0).Text, "b");
  EXPECT_EQ(b.GetValue(2, 0).Text, "c");
  EXPECT_EQ(b.GetValue(2, 1).Number, 0);

  TPDFieldDefs more;
  more.Add(vtFrac, "S");
  more.Add(vtFrac, "New", "Shown");
  // "S" exists already, so only "New" is added and the field count goes from 2 to 3. Its values
  // can be read with their own kind without setting the record count again.
  b.FieldDefs()->Merge(more);
  ASSERT_EQ(b.FieldCount(), 3);
  EXPECT_EQ(b.FieldDefs()->Items(2)->GetUserName(), "Shown");
  EXPECT_EQ(b.GetValue(2, 2).Kind, vtFrac);
}

TEST_F(PDDataSource, FlatInterfacesNeverRaise) {
  TPDDataSource src;
  src.LoadFromString(MinimalJobData());
  IPDDataSource* s = src.Intf();
  EXPECT_EQ(s->GetCount(), 1);
  EXPECT_EQ(s->GetDataSet(1), nullptr);
  EXPECT_EQ(s->GetDataSetByName("Nope"), nullptr);
  IPDDataSet* d = s->GetDataSetByName("lines");
  ASSERT_NE(d, nullptr);
  // A constant -1 instead of a count means that holding an interface does not keep the object
  // alive; these pointers must not be used after src is gone.
  EXPECT_EQ(s->_AddRef(), -1);
  EXPECT_EQ(src.ObjectIntf()->GetObject(), &src);
  EXPECT_STREQ(d->GetName(), "Lines");
  EXPECT_EQ(d->GetRecCount(), 1);
  EXPECT_EQ(d->GetInt64ByName(0, "A DESC"), 42);
  EXPECT_EQ(d->GetInt64ByName(0, "Nope"), 0);  // "Error!" is no number: 0, not a failure
  // Position 5 is past the only record; the flat call gives 0 where an exception might be
  // expected.
  EXPECT_EQ(d->GetInt64(5, 0), 0);
  d->SetInt64ByName(0, "A", 7);
  EXPECT_STREQ(d->GetText(0, 0), "7");
  d->SetTextByName(0, "A", "abc");
  EXPECT_STREQ(d->GetTextByName(0, "a"), "abc");
  // The text "abc" is kept as it is in the integer field, and its number reads as 0.
  EXPECT_EQ(d->GetInt64(0, 0), 0);
  IPDFieldDefs* f = d->GetFieldDefs();
  EXPECT_EQ(f->GetCount(), 1);
  EXPECT_EQ(f->IndexOf("a desc"), 0);
  EXPECT_EQ(f->GetItem(1), nullptr);
  EXPECT_STREQ(f->GetItem(0)->GetFieldName(), "A");
  EXPECT_EQ(f->GetItem(0)->GetVarType(), vtInteger);
  EXPECT_STREQ(IPDDataSet::IID, "{18A2F0A8-D425-4157-807D-AA701350BF90}");
}

TEST_F(PDDataSource, LargeJobDataThroughAFile) {
  // Beyond the reader's 4 KB buffer: records, and a large unknown value passed over.
  auto src = std::make_unique<TPDDataSource>();
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Big");
  ds->FieldDefs()->Add(vtInteger, "I");
  ds->FieldDefs()->Add(vtString, "S");
  ds->SetRawRecCount(3000);
  // The numbers pass the signed 32-bit limit from r = 2148 on (2148006444), so both integer forms
  // occur. Text lengths run from 0 to 299, on both sides of the 255 that one length byte can hold.
  for (int r = 0; r < 3000; ++r) {
    ds->SetValue(r, 0, VarType::Integer(r * 1000003LL));
    ds->SetValue(r, 1, VarType::Str(std::string(size_t(r % 300), char('a' + r % 26))));
  }
  src->AddDataSet(std::move(ds));
  std::string bytes = src->SaveToString();
  std::string comp = bytes.substr(bytes.find("TPF0"));
  // The unknown block is larger than the reader's buffer, so passing over it has to go through
  // several refills.
  comp.insert(comp.find(Short("DataSet.Name")), Short("DataSet.Skipped") + Bytes("0A") + LE32(10000) + std::string(10000, 'x'));
  const std::string file = std::string(QV_BINARY_DIR) + "/pddb_large_jobdata.bin";
  std::ofstream(file, std::ios::binary) << Header(comp);
  TPDDataSource back;
  back.LoadFromFile(file);
  TPDDataSet* b = back.DataSet(0);
  ASSERT_EQ(b->RawRecCount(), 3000);
  // 7 and 300 have no common factor, so the 429 records checked still meet each text length from 0
  // to 299.
  for (int r = 0; r < 3000; r += 7) {
    EXPECT_EQ(b->GetValue(r, 0).Number, r * 1000003LL);
    EXPECT_EQ(b->GetValue(r, 1).Text.size(), size_t(r % 300));
  }
  // Equal to the bytes saved before the insertion: a skipped property is not carried over when the
  // job is saved again.
  EXPECT_EQ(back.SaveToString(), bytes);
  std::remove(file.c_str());
}

TEST_F(PDDataSource, FilesAndOpenClose) {
  const std::string file = std::string(QV_SOURCE_DIR) + "/tests/printdoc/data/minimal_jobdata.bin";
  TPDDataSource src;
  src.LoadFromFile(file);
  EXPECT_EQ(src.FileName(), file);
  src.Open();
  EXPECT_TRUE(src.Opened());
  EXPECT_EQ(src.DataSetCount(), 1);
  src.Close();
  // Close drops the data sets but keeps the file name, which the next Open needs; pointers to the
  // old data sets are not to be used after it.
  EXPECT_EQ(src.DataSetCount(), 0);
  src.Open();  // loads the file again
  EXPECT_EQ(src.DataSetCount(), 1);
  TPDDataSource missing;
  EXPECT_THROW(missing.LoadFromFile(file + ".none"), EFOpenError);
}

}  // namespace
}  // namespace qv::printdoc
