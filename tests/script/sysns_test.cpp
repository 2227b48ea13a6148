// The SYS and DBG namespaces in scripts (transliteration, class tests,
// object properties by name, objects as integers, debugger output) and the
// property proxy of the "QV7" and check namespaces, which shows scaled
// 64-bit amounts in natural units; the marker of layout scripts.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "base/object/objhandles.h"
#include "orders/sessions.h"
#include "script/executor.h"
#include "script/refclasses.h"
#include "script/scripttypes.h"
#include "script/sysns.h"

namespace qv {

// An item with scaled amounts as the order model keeps them.
class TScaledItem : public TPersistent {
  QV_CLASS_INLINE(TScaledItem, TPersistent)
 public:
  TMoney FSum{0};
  TRate FRate{0};
  TQuantity FQnt{0};
  int64_t FRaw = 0;
  double FRatio = 0;
  int32_t FSifr = 0;
  std::string FName;

 private:
  QV_PROPERTIES {
    QV_FIELD(Sum);
    QV_FIELD(Rate);
    QV_FIELD(Qnt);
    QV_FIELD(Raw);
    QV_FIELD(Ratio);
    QV_FIELD(Sifr);
    QV_FIELD(Name);
  }
};

// A line whose class scripts see read only.
class TReadOnlyLine : public TPersistent {
  QV_CLASS_INLINE(TReadOnlyLine, TPersistent)
 public:
  int32_t FSifr = 0;
  int32_t FUserTag3 = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Sifr);
    QV_FIELD(UserTag3);
  }
};

// A class no namespace imports, so the class registry does not know it.
class TNeverImported : public TPersistent {
  QV_CLASS_INLINE(TNeverImported, TPersistent)
};

// Stands for the "QV7" namespace: its proxy, the item class imported read
// only, and Put(text) for what a script reports.
class TProxyNamespace : public TCommonScriptsNamespace {
  QV_CLASS_INLINE(TProxyNamespace, TCommonScriptsNamespace)
 public:
  std::vector<std::string> Out;
  TClass GetProxyClass() override { return TQuorvelItemsPropertyAccessProxy::ClassInfo(); }
  void CompileTimeImport(script::TCompileTimeImporter& importer) override {
    script::THostClass* cls = nullptr;
    ImportClassAtCompile(importer, TScaledItem::ClassInfo(), cls, script::kAccessReadWrite);
    ImportClassAtCompile(importer, TReadOnlyLine::ClassInfo(), cls, script::kAccessRead);
  }
  void RuntimeImport(script::TRuntimeImporter& importer) override {
    script::TRuntimeClass* cls = nullptr;
    ImportClassAtRuntime(importer, TScaledItem::ClassInfo(), cls);
    ImportClassAtRuntime(importer, TReadOnlyLine::ClassInfo(), cls);
  }
  void DeclareAtCompile(script::TCompilerExecutor& ce) override {
    ce.AddFunction("procedure Put(const s: string);", [this](script::TNativeCall& c) { Out.push_back(c.Str(0)); });
  }
};

namespace {
namespace sysns_test {

using TTexts = std::vector<std::string>;

// Runs procedure Test(X: TScaledItem) of a text with the namespaces the
// test registered.
class TTextExecutor : public TCommonScriptExecutor {
 public:
  std::string Text;
  void BuildDeclarations(std::vector<std::string>& lines) override { lines.push_back(Text); }
};

class ScriptSysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSysScriptModule();
    RegisterScriptNamespace(&Proxy);
    Log = std::make_shared<logtest::TLogCapture>();
    AttachLogFileInterface(0, Log);
  }
  void TearDown() override {
    AttachLogFileInterface(0, nullptr);
    GlobalScriptNamespaces().UnregisterScriptNamespace(&Proxy);
    DoneSysScriptModule();
  }
  // The texts a script's Test procedure put, or its compile or run error.
  TTexts Run(const std::string& text, TObject* x) {
    Proxy.Out.clear();
    TTextExecutor exec;
    exec.Text = text;
    if (!exec.BeginExecution()) return {"compile: " + exec.CompileErrors().Text()};
    exec.AddObjectParam(x);
    bool ok = exec.RunProc("Test");
    exec.EndExecution();
    if (!ok) Proxy.Out.push_back("error: " + exec.ErrorText());
    return Proxy.Out;
  }
  TProxyNamespace Proxy;
  std::shared_ptr<logtest::TLogCapture> Log;
};

TEST(ScriptSys, TransliterationOfCodePage1251) {
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"\xD9\xF3\xEA\xE0", "SCuka"},
      {"\xC6", "J"},
      {"\xF9", "sc"},
      {"\xFA", "\""},
      {"\xDA\xDC", "\"'"},
      {"\xA8\xB8", "Ee"},
      {"\xD7\xF7\xDE\xFF", "CHchIUia"},
      {"Hello, World 123!", "Hello, World 123!"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TranslitStr(c.In), c.Out) << c.In;
}

TEST(ScriptSys, ObjectInheritsFromKnowsOnlyRegisteredClasses) {
  TNeverImported never;
  TScaledItem item;
  EXPECT_FALSE(ObjectInheritsFrom(&never, "TNeverImported"));  // not registered: false even for its own class
  EXPECT_FALSE(ObjectInheritsFrom(nullptr, "TPersistent"));
  RegisterClass(TScaledItem::ClassInfo());
  EXPECT_TRUE(ObjectInheritsFrom(&item, "tscaleditem"));
  EXPECT_FALSE(ObjectInheritsFrom(&never, "TScaledItem"));
  UnRegisterClass(TScaledItem::ClassInfo());
}

TEST_F(ScriptSysTest, SysAndDbgInScripts) {
  TScaledItem item;
  item.FName = std::string(300, 'n');
  item.FSifr = 42;
  EXPECT_EQ(Run("procedure Test(X: TScaledItem);\r\n"
                "var i: integer; s: string; o: TObject; v: int64;\r\n"
                "begin\r\n"
                "  Put(SYS.TranslitStr('\xD9\xF3\xEA\xE0'));\r\n"
                "  if SYS.ObjectInheritsFrom(X, 'TScaledItem') then Put('imported');\r\n"
                "  if not SYS.ObjectInheritsFrom(X, 'TNeverImported') then Put('not never');\r\n"
                "  Put(SYS.GetClassName(X) + '/' + SYS.GetClassName(nil));\r\n"
                "  if SYS.GetOrdObjectProperty(X, 'Sifr', i) then Put(IntToStr(i));\r\n"
                "  if SYS.GetStrObjectProperty(X, 'Name', s) then Put(IntToStr(Length(s)));\r\n"
                "  if not SYS.GetStrObjectProperty(X, 'Nothing', s) then Put('no such');\r\n"
                "  if SYS.GetInt64ObjectProperty(X, 'Raw', v) then Put(IntToStr(v));\r\n"
                "  if not SYS.GetObjObjectProperty(X, 'Sifr', o) and (o = nil) then Put('no object');\r\n"
                "  i := SYS.ObjToInt(X);\r\n"
                "  if (i > 0) and (SYS.IntToObj(i) = X) then Put('round trip');\r\n"
                "  if SYS.IntToObj(i + 1000) = nil then Put('forged nil');\r\n"
                "  if (SYS.ObjToInt(nil) = 0) and (SYS.IntToObj(0) = nil) then Put('nil zero');\r\n"
                "  SYS.Tag := 7; SYS.StrTag := 'kept';\r\n"
                "  DBG.dbgprint('hello');\r\n"
                "end;",
                &item),
            (TTexts{"SCuka", "imported", "not never", "TScaledItem/", "42", "255", "no such", "0", "no object",
                    "round trip", "forged nil", "nil zero"}));
  EXPECT_EQ(Log->Count("DBG: hello"), 1);
  // SYS keeps its tags between runs.
  EXPECT_EQ(Run("procedure Test(X: TObject); begin Put(IntToStr(SYS.Tag) + SYS.StrTag); end;", &item),
            (TTexts{"7kept"}));
  // The number of a freed object finds nothing.
  auto gone = std::make_unique<TScaledItem>();
  int64_t handle = ObjectHandle(gone.get());
  gone.reset();
  EXPECT_EQ(ObjectOfHandle(handle), nullptr);
}

TEST_F(ScriptSysTest, ScaledAmountsInNaturalUnits) {
  TScaledItem item;
  item.FSum = TMoney(12345);
  item.FRate = TRate(1234567);
  item.FQnt = TQuantity(1500);
  item.FRaw = 12345;
  EXPECT_EQ(Run("procedure Test(X: TScaledItem);\r\n"
                "begin\r\n"
                "  Put(FloatToStr(X.Sum)); Put(FloatToStr(X.Rate)); Put(FloatToStr(X.Qnt)); Put(IntToStr(X.Raw));\r\n"
                "  X.Sum := 10.5; X.Qnt := X.Qnt * 2; X.Rate := -0.00015;\r\n"
                "end;",
                &item),
            (TTexts{"123.45", "123.4567", "1.5", "12345"}));
  EXPECT_EQ(int64_t(item.FSum), 1050);
  EXPECT_EQ(int64_t(item.FQnt), 3000);
  EXPECT_EQ(int64_t(item.FRate), -1);  // 64-bit integer division of the raw value

  // A "no limit" amount beyond the fixed range reads as the largest value,
  // never a wrapped one.
  item.FSum = TMoney(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(Run("procedure Test(X: TScaledItem); begin if X.Sum > 1000000 then Put('large'); end;", &item),
            (TTexts{"large"}));
  EXPECT_EQ(ScaledToFixed(std::numeric_limits<int64_t>::max(), 100), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ScaledToFixed(std::numeric_limits<int64_t>::min(), 100), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(FixedToScaled(std::numeric_limits<int64_t>::max(), 10000), 92233720368547758);
  EXPECT_EQ(FixedToScaled(-10500000, 100), -1050);

  // A class imported read only: its always-writable names are writable,
  // the rest is refused at compile.
  TReadOnlyLine line;
  EXPECT_EQ(Run("procedure Test(X: TReadOnlyLine); begin X.UserTag3 := 9; Put(IntToStr(X.Sifr)); end;", &line),
            (TTexts{"0"}));
  EXPECT_EQ(line.FUserTag3, 9);
  TTexts refused = Run("procedure Test(X: TReadOnlyLine); begin X.Sifr := 1; end;", &line);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "compile: Cannot assign to a read-only value at line 1.\r\n");
}

TEST(ScriptRefClasses, TypeNamesOfTheProxyAndTheLayoutMarker) {
  const TPropInfo* ratio = GetPropInfo(TScaledItem::ClassInfo(), "Ratio");
  const TPropInfo* sum = GetPropInfo(TScaledItem::ClassInfo(), "Sum");
  const TPropInfo* raw = GetPropInfo(TScaledItem::ClassInfo(), "Raw");
  std::string layout, qv7, name;
  uint8_t access = script::kAccessRead;
  TQuorvelItemsPropertyAccessProxy proxy;
  RefCollItemsMarker().GetScriptTypeName(*ratio->PropType, layout);
  ASSERT_TRUE(proxy.GetPropertyDecl(*ratio, name, access, qv7));
  EXPECT_EQ(layout, "float");
  EXPECT_EQ(qv7, "DOUBLE");
  for (TScriptImportMarker* marker : {static_cast<TScriptImportMarker*>(&RefCollItemsMarker())}) {
    marker->GetScriptTypeName(*sum->PropType, layout);
    EXPECT_EQ(layout, "double");
    marker->GetScriptTypeName(*raw->PropType, layout);
    EXPECT_EQ(layout, "int64");
  }
  access = script::kAccessRead;
  ASSERT_TRUE(proxy.GetPropertyDecl(*sum, name, access, qv7));
  EXPECT_EQ(qv7, "double");
  access = script::kAccessRead;
  ASSERT_TRUE(proxy.GetPropertyDecl(*raw, name, access, qv7));
  EXPECT_EQ(qv7, "int64");
  EXPECT_TRUE(TQuorvelItemsPropertyAccessProxy::IsAlwaysWritable("usertag3"));
  EXPECT_FALSE(TQuorvelItemsPropertyAccessProxy::IsAlwaysWritable("Sifr"));
}

// The order sessions' card payments stay out of layout scripts; the rest of
// the class is there, read only.
TEST(ScriptRefClasses, LayoutImportLeavesOutTheSessionsCardPayments) {
  script::TCompilerExecutor ce;
  ce.OnCompImport = [](script::TCompilerExecutor&, script::TCompileTimeImporter& importer) {
    ImportReferenceClass(importer, TOrderSessions::ClassInfo(), script::kAccessRead);
  };
  auto compiles = [&ce](const std::string& body) {
    return ce.Compile("procedure P(S: TOrderSessions); var o: TObject; d: double; begin " + body + " end; begin end.");
  };
  EXPECT_TRUE(compiles("d := S.PaidSum;"))
      << (ce.CompilerMessages().empty() ? "" : ce.CompilerMessages()[0].Text);
  EXPECT_FALSE(compiles("o := S.McrPays;"));
  EXPECT_FALSE(compiles("o := S.Coll;"));  // the lines of a check-item list
  EXPECT_FALSE(compiles("S.PaidSum := 1;"));
}

}  // namespace sysns_test
}  // namespace
}  // namespace qv
