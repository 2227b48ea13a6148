// Graphic layouts printed through our report library (libRepvane4.so,
// loaded by dlopen from a drivers folder of the test's own) with layouts and
// documents in a real SQLite reference database: the version check, the
// callback forms, the answers the library gets, and the failures that stop a
// print without keeping the next one from working.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/file_text.h"
#include "catalogue/catalogue_fixture.h"
#include "kernel/modvane.h"
#include "printdoc/graphic/graphprint.h"
#include "printdoc/orderds/qv7ds.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"

namespace qv::printdoc {
namespace {

namespace fs = std::filesystem;

// An order's job data: the dishes of a bill.
std::string OrderJobData() {
  TPDDataSource source;
  source.SetName("Order");
  auto ds = std::make_unique<TPDDataSet>();
  ds->SetName("Dishes");
  ds->FieldDefs()->Add(vtString, "Name");
  ds->FieldDefs()->Add(vtFrac, "Quantity");
  ds->FieldDefs()->Add(vtFrac, "Price");
  ds->SetRawRecCount(2);
  const char* names[] = {"Soup", "Bread"};
  for (int r = 0; r < 2; ++r) {
    ds->SetValue(r, 0, VarType::Str(names[r]));
    ds->SetValue(r, 1, VarType::Frac(1000000 * (r + 1)));
    ds->SetValue(r, 2, VarType::Frac(r == 0 ? 4500000 : 800000));
  }
  source.AddDataSet(std::move(ds));
  return source.SaveToString();
}

class GraphicPrintTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    Drivers = Dir / "drivers";
    Out = Dir / "out";
    fs::create_directories(Drivers);
    modvane::SetDriversFolder(Drivers.string());
    InitOrderDataSources();
    InitGraphicPrintModule();
    CurrentRestaurantHook = [] { return FindReferentItem(137, 1, false); };
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Harbour', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (4, 'Main server', 1, 3, 1, 'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (7, 'Bar till', 5, 3, 4, 'ST07', 1, 0);\n"
        "INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DATASOURCENAME, DBSTATUS) VALUES\n"
        "  (5, 'Bill', 5, 3, 'TOrderDataSource', 0);\n"
        "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, DOCUMENT, FLAGS, MAKET, DBSTATUS) VALUES\n"
        "  (1, 'Bill graphic', 1, 3, 5, 2, CAST('graphic-layout-body' AS BLOB), 0),\n"
        "  (2, 'Kitchen text', 2, 3, 5, 0, CAST('text-layout' AS BLOB), 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  void TearDown() override {
    DoneGraphicPrintModule();
    DoneOrderDataSources();
    SetPDReferenceHooks({});
    CurrentRestaurantHook = nullptr;
    modvane::SetDriversFolder("");
    CatalogueTest::TearDown();
  }
  // The library in the drivers folder, reporting the version: the full
  // build, or one with fewer setters ("plain", "ex", "none").
  void UseLibrary(const std::string& version, const std::string& setters = "") {
    const fs::path lib =
        fs::path(QV_BINARY_DIR) / (setters.empty() ? "app" : "drivers/repvane4-" + setters) / "libRepvane4.so";
    fs::remove(Drivers / "libRepvane4.so");
    fs::create_symlink(lib, Drivers / "libRepvane4.so");
    std::ofstream(Drivers / "Repvane4.ini") << "Version=" << version << "\nOutputFolder=" << Out.string()
                                            << "\nPathName=Doc.Field.Name\nPathContext=71=7\n";
  }
  std::string Report() { return filetest::ReadAll(Out / "reports.txt"); }
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  fs::path Drivers, Out;
};

TEST_F(GraphicPrintTest, APrintHandsOverLayoutAndJobDataAndAnswersTheLibrarysQuestions) {
  // The checked-in job data was made by the writer (QV_WRITE_FIXTURES=1 makes it again).
  const std::string file = std::string(QV_SOURCE_DIR) + "/tests/printdoc/graphic/order_jobdata.bin";
  const std::string jobData = OrderJobData();
  if (std::getenv("QV_WRITE_FIXTURES")) std::ofstream(file, std::ios::binary) << jobData;
  ASSERT_EQ(filetest::ReadAll(file), jobData);

  UseLibrary("1.0.10.0");  // 10 is above 3 as a number
  PrintGraphicMaket(1, jobData, "Kitchen", "Reserve", 2, false);
  const std::string report = Report();
  for (const std::string& line :
       {"printer=Kitchen\nreserve=Reserve\nflag=0\nlayout=19\ndata=" + std::to_string(jobData.size()) + "\n",
        std::string("form=Ex2\n"), std::string("MaketName=Bill graphic\n"), std::string("PrintCopies=2\n"),
        std::string("RestaurantName=Harbour\n"),
        // "2" and the closing 0; with a buffer of one only the 0.
        std::string("copies.bytes=3200ffff\n"), std::string("copies.size1=00ff\n"),
        std::string("path=Doc.Field.Name@71=7=Bar till handled=1\n")}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "in\n" << report;
  }
}

TEST_F(GraphicPrintTest, TheVersionIsComparedPartByPartAndAFailedLibraryIsCheckedAgain) {
  struct {
    const char* Version;
    bool Prints;
  } const cases[] = {{"1.0.10.0", true}, {"1.0.3.4", true}, {"2", true},
                     {"1.0.3", false},   {"1.0.2.99", false}, {"", false}};
  for (const auto& c : cases) {
    UseLibrary(c.Version);
    std::string message = MessageOf([] { PrintGraphicMaket(1, OrderJobData(), "P", "", 1, false); });
    if (c.Prints) {
      EXPECT_EQ(message, "") << c.Version;
    } else {
      EXPECT_EQ(message, std::string("YNXERR(2063):Illegal \"Repvane4.dll\" DLL version \"") + c.Version +
                             "\". Must be \"1.0.3.4\" or higher.")
          << c.Version;
    }
    // A library that passed stays loaded: the next case loads its own.
    DoneGraphicPrintModule();
    InitGraphicPrintModule();
  }
  // The failed library was let go: fixed, it is loaded and prints.
  fs::remove(Out / "reports.txt");
  UseLibrary("1.0.3");
  EXPECT_EQ(ErrorOf([] { PrintGraphicMaket(1, OrderJobData(), "P", "", 1, false); }), 2063);
  UseLibrary("1.0.3.5");
  EXPECT_EQ(ErrorOf([] { PrintGraphicMaket(1, OrderJobData(), "P", "", 1, false); }), 0);
  EXPECT_NE(Report().find("printer=P\n"), std::string::npos);
}

TEST_F(GraphicPrintTest, TheLibraryGetsTheRichestCallbackFormItHas) {
  UseLibrary("1.0.3.4", "plain");
  PrintGraphicMaket(1, OrderJobData(), "Kitchen", "", 3, false);
  std::string report = Report();
  EXPECT_NE(report.find("form=plain\n"), std::string::npos) << report;
  EXPECT_NE(report.find("PrintCopies=3\n"), std::string::npos) << report;
  // No context and no handled answer in the plain form: the name comes back.
  EXPECT_NE(report.find("path=Doc.Field.Name@71=7=Doc.Field.Name handled=-1\n"), std::string::npos) << report;

  DoneGraphicPrintModule();
  InitGraphicPrintModule();
  fs::remove(Out / "reports.txt");
  UseLibrary("1.0.3.4", "ex");
  PrintGraphicMaket(1, OrderJobData(), "Kitchen", "", 3, false);
  report = Report();
  EXPECT_NE(report.find("form=Ex\n"), std::string::npos) << report;
  EXPECT_NE(report.find("path=Doc.Field.Name@71=7=Doc.Field.Name handled=0\n"), std::string::npos) << report;

  // Without any setter the library is refused, and nothing is printed.
  DoneGraphicPrintModule();
  InitGraphicPrintModule();
  fs::remove(Out / "reports.txt");
  UseLibrary("1.0.3.4", "none");
  EXPECT_EQ(MessageOf([] { PrintGraphicMaket(1, OrderJobData(), "P", "", 1, false); }),
            "YNXERR(658):Function 'SetCallBacksEx2' not found in DLL 'Repvane4.dll'.");
  EXPECT_FALSE(fs::exists(Out / "reports.txt"));
}

TEST_F(GraphicPrintTest, ATextLayoutPrintsNothingAndFailuresStopOnlyTheirOwnPrint) {
  // No library in the drivers folder: a text layout does not even look for it.
  EXPECT_EQ(ErrorOf([] { PrintGraphicMaket(2, "xyz", "P", "", 1, false); }), 0);
  EXPECT_EQ(MessageOf([] { PrintGraphicMaket(1, OrderJobData(), "P", "", 1, false); }),
            "YNXERR(657):Unable to load DLL: 'Repvane4.dll'.");
  EXPECT_EQ(ErrorOf([] { PrintGraphicMaket(99, OrderJobData(), "P", "", 1, false); }), 406);

  UseLibrary("1.0.3.4");
  const std::string message = MessageOf([] { PrintGraphicMaket(1, "xyz", "P", "", 1, false); });
  EXPECT_EQ(message.rfind("YNXERR(489):The Document of the model 'Bill graphic' has wrong datasource (TOrderDataSource): \"",
                          0),
            0u)
      << message;
  EXPECT_EQ(ErrorOf([] { PrintGraphicMaket(1, "xyz", "P", "", 1, false); }), 489);
  EXPECT_FALSE(fs::exists(Out / "reports.txt"));
  // The lock was left and the state cleared: the next print works.
  PrintGraphicMaket(1, OrderJobData(), "Again", "", 1, false);
  EXPECT_NE(Report().find("printer=Again\n"), std::string::npos);
}

TEST_F(GraphicPrintTest, ValueAnswersBufferSizesAndTheReferencePath) {
  struct TAsked {
    int32_t Collection = -1, Ident = -1;
    std::string Path;
  };
  static TAsked asked;
  TPDReferenceHooks hooks = PDReferenceHooks();
  hooks.PathText = [](int32_t c, int32_t i, const std::string& p) {
    asked = {c, i, p};
    return std::string("attr-text");
  };
  SetPDReferenceHooks(hooks);
  struct {
    const char *Name, *Context;
    int32_t Size;
    const char* Answer;
    int32_t Handled;
  } const cases[] = {
      {"Doc.Field.Attr", "71=5", 64, "attr-text", 1},
      {"Doc.Field.Attr", "0=5", 64, "Doc.Field.Attr", 0},  // collection 0: not asked
      {"Doc.Field.Attr", "", 64, "Doc.Field.Attr", 0},
      {"Unknown", "", 64, "Unknown", 0},
      {"Unknown", "", 3, "Un", 0},
      {"RestaurantCode", "", 64, "12", 1},
      {"restaurantaddr", "", 64, "", 1},
      {"Class.TMaket", "", 64, "TMaket", 1},
      {"class.TNoSuchClass", "", 64, "", 1},
  };
  for (const auto& c : cases) {
    asked = {};
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    int32_t handled = -1;
    RepValueCallbackEx2(c.Name, c.Context, buffer, c.Size, &handled);
    EXPECT_STREQ(buffer, c.Answer) << c.Name << " " << c.Context;
    EXPECT_EQ(handled, c.Handled) << c.Name << " " << c.Context;
  }
  RepValueCallbackEx2("Doc.Field.Attr", "71=5", nullptr, 0, nullptr);
  EXPECT_EQ(asked.Collection, 71);
  EXPECT_EQ(asked.Ident, 5);
  EXPECT_EQ(asked.Path, "Attr");

  // A size of 0 or less writes nothing.
  char buffer[4] = {'a', 'b', 'c', 'd'};
  int32_t handled = -1;
  RepValueCallbackEx2("PrintCopies", "", buffer, 0, &handled);
  RepValueCallbackEx(7, "PrintCopies", buffer, -5, &handled);
  RepValueCallback("PrintCopies", buffer, 0);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // The Ex form has no context: the path is not followed.
  RepValueCallbackEx(7, "Doc.Field.Attr", buffer, 4, &handled);
  EXPECT_EQ(handled, 0);
  EXPECT_STREQ(buffer, "Doc");

  void* result = nullptr;
  RepClassesCallback("refitemclasses", 0, &result);
  EXPECT_NE(result, nullptr);
  RepClassesCallback("RefItemClasses", 1 << 30, &result);
  EXPECT_EQ(result, nullptr);
  RepClassesCallback("CASHES", 7, &result);
  EXPECT_EQ(result, FindReferentItem(71, 7, false));
  RepClassifierCallback("CASHES", 5, &result);
  EXPECT_EQ(result, FindReferentItem(71, 7, false));
  RepClassesCallback("NOSUCHCOLLECTION", 7, &result);
  EXPECT_EQ(result, nullptr);
}

}  // namespace
}  // namespace qv::printdoc
