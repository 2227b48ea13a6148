// The namespace registry: levels and order, the fan-outs and their executor
// filter, the class import with its published properties, the property
// declarations of the access proxy and the binding of global variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/classes.h"
#include "script/executor.h"
#include "script/namespaces.h"

namespace qv {

// Stand-ins for the namespaces of the system, each serving what the real one
// serves.
#define QV_TEST_NAMESPACE(Name)                    \
  class Name : public TCommonScriptsNamespace {    \
    QV_CLASS_INLINE(Name, TCommonScriptsNamespace)        \
   public:                                         \
    std::vector<TClass> Served;                    \
    void GetServedClasses(std::vector<TClass>& list) override { list = Served; } \
  };
QV_TEST_NAMESPACE(TNsHttp)
QV_TEST_NAMESPACE(TNsCheck)
QV_TEST_NAMESPACE(TNsCommon)
QV_TEST_NAMESPACE(TNsQv7)
QV_TEST_NAMESPACE(TNsSys)
QV_TEST_NAMESPACE(TNsXml)
QV_TEST_NAMESPACE(TNsDbg)
#undef QV_TEST_NAMESPACE

QV_ENUM(TNsMode, nmOff, nmOn, nmAuto)

class TNsBase : public TPersistent {
  QV_CLASS_INLINE(TNsBase, TPersistent)
 public:
  int32_t FCount = 0;

 private:
  QV_PROPERTIES { QV_FIELD(Count); }
};

// Covers the kinds of property the import must tell apart: a float, an enumeration, a read-only
// string and one whose name holds "^", besides the Count inherited from TNsBase.
class TNsItem : public TNsBase {
  QV_CLASS_INLINE(TNsItem, TNsBase)
 public:
  double FPrice = 0;
  TNsMode FMode = nmOff;
  int32_t FHidden = 0;
  std::string GetTitle() const { return "title"; }

 private:
  QV_PROPERTIES {
    QV_FIELD(Price);
    QV_FIELD(Mode);
    QV_PROP_RO(Title, GetTitle);
    qvDecl.Prop<&TNsItem::FHidden, &TNsItem::FHidden>("Link^Hidden");
  }
};

// A class outside the persistent family and one below it.
class TNsPlain : public TObject {
  QV_CLASS_INLINE(TNsPlain, TObject)
};
class TNsBelowPlain : public TNsPlain {
  QV_CLASS_INLINE(TNsBelowPlain, TNsPlain)
};

namespace {

// A namespace's level is one above the highest level among those it serves, and 0 when it serves
// none. Here TNsQv7 serves TNsCommon and gets 1, and TNsCheck serves TNsQv7 and gets 2.
TEST(ScriptNamespaces, LevelsPutServedNamespacesFirst) {
  TNsHttp http;
  TNsCheck check;
  TNsCommon common;
  TNsQv7 qv7;
  TNsSys sys;
  TNsXml xml;
  TNsDbg dbg;
  qv7.Served = {TNsCommon::ClassInfo()};
  check.Served = {TNsQv7::ClassInfo()};
  // Registered in the order of the modules' start.
  TGlobalScriptNamespaces r;
  for (TCommonScriptsNamespace* ns : std::vector<TCommonScriptsNamespace*>{&http, &check, &common, &qv7, &sys, &xml, &dbg})
    r.RegisterScriptNamespace(ns);
  // The registration order puts check before the qv7 it serves, so the levels and positions below
  // come from this call and not from the order of registering.
  r.EnsureOrdered();
  ASSERT_EQ(r.Count(), 7);
  auto levelOf = [&](TCommonScriptsNamespace* ns) {
    for (int32_t i = 0; i < r.Count(); ++i)
      if (r.Entry(i).Namespace == ns) return r.Entry(i).Level;
    // No entry has this level, so a namespace missing from the registry fails the comparisons
    // below.
    return -1;
  };
  for (TCommonScriptsNamespace* ns : std::vector<TCommonScriptsNamespace*>{&common, &http, &sys, &dbg, &xml})
    EXPECT_EQ(levelOf(ns), 0) << ns->ClassName();
  EXPECT_EQ(levelOf(&qv7), 1);
  EXPECT_EQ(levelOf(&check), 2);
  for (int32_t i = 1; i < r.Count(); ++i) EXPECT_LE(r.Entry(i - 1).Level, r.Entry(i).Level);
  // The five namespaces of level 0 take entries 0 to 4, which leaves 5 and 6 for these two.
  EXPECT_EQ(r.Entry(5).Namespace, &qv7);
  EXPECT_EQ(r.Entry(6).Namespace, &check);

  // A ring of namespaces serving each other ends.
  TGlobalScriptNamespaces ring;
  TNsHttp a;
  TNsSys b;
  // Two namespaces that serve each other have no natural level. The test asks only that the
  // ordering returns and that root, which serves nothing, comes first although it was registered
  // last; the order of the other two is left open.
  a.Served = {TNsCommon::ClassInfo(), TNsSys::ClassInfo()};
  b.Served = {TNsHttp::ClassInfo()};
  TNsCommon root;
  ring.RegisterScriptNamespace(&a);
  ring.RegisterScriptNamespace(&b);
  ring.RegisterScriptNamespace(&root);
  ring.EnsureOrdered();
  EXPECT_EQ(ring.Entry(0).Namespace, &root);
}

// A namespace that answers one property no class publishes.
class TNsExtraProps : public TNsSys {
  QV_CLASS_INLINE(TNsExtraProps, TNsSys)
 public:
  // The property is built by hand and its getter yields 42 whatever the object, so a script that
  // reads 42 must have come through this namespace.
  TNsExtraProps() {
    Extra.Name = "Extra";
    Extra.PropType = TypeInfo<int32_t>();
    Extra.GetProc = [](const TPropInfo&, TObject*, TPropValue& out) { out = int64_t(42); };
  }
  // The class must be exactly TNsItem, while the name is compared without regard to case. The
  // pointer returned is to a member, so it is good only as long as this namespace lives.
  const TPropInfo* FindPropInfo(TClass cls, std::string_view name) override {
    return cls == TNsItem::ClassInfo() && SameText(name, "Extra") ? &Extra : nullptr;
  }
  TPropInfo Extra;
};

// Declares TNsItem with a property "Extra" and binds the global "NSITEM".
class TNsItems : public TNsCommon {
  QV_CLASS_INLINE(TNsItems, TNsCommon)
 public:
  TNsItem Item;
  bool Bound = false;
  void CompileTimeImport(script::TCompileTimeImporter& importer) override {
    script::THostClass* cls = nullptr;
    ASSERT_TRUE(ImportClassAtCompile(importer, TNsItem::ClassInfo(), cls, script::kAccessReadWrite));
    // Needs the cls that the import above filled in. Only the declaration is made here: neither
    // this class nor TNsItem holds a value for Extra, which has to be looked up among the
    // registered namespaces.
    importer.RegisterProperty(cls, "EXTRA", "integer", script::kAccessRead);
  }
  void RuntimeImport(script::TRuntimeImporter& importer) override {
    script::TRuntimeClass* cls = nullptr;
    ASSERT_TRUE(ImportClassAtRuntime(importer, TNsItem::ClassInfo(), cls));
  }
  // The name must be the same here and in BindAtExecute: the compiler declares the variable, and
  // the run then points it at Item.
  void DeclareAtCompile(script::TCompilerExecutor& ce) override { ce.Compiler().AddVariable("NSITEM", "TNsItem"); }
  void BindAtExecute(script::TCompilerExecutor& ce) override { Bound = BindGlobalVariable(ce, "NSITEM", &Item); }
};

// Takes only the namespaces of one class.
class TOnlyExecutor : public TCommonScriptExecutor {
 public:
  TClass Only = nullptr;
  std::string Text;
  // Compares the exact class, so a namespace derived from Only is turned away too.
  bool AcceptsNamespace(TCommonScriptsNamespace* ns) override { return ns->ClassType() == Only; }
  void BuildDeclarations(std::vector<std::string>& lines) override { lines.push_back(Text); }
};

// The executor accepts TNsItems alone, yet its script reads a property that only TNsExtraProps
// answers. The filter thus decides what is imported, declared and bound, while the search for a
// property goes through all registered namespaces.
TEST(ScriptNamespaces, FanOutsFollowTheFilterThePropertyLookUpDoesNot) {
  TNsExtraProps extra;
  TNsItems items;
  RegisterScriptNamespace(&extra);
  RegisterScriptNamespace(&items);
  // Asked for in lower case and answered with the very object the namespace holds.
  EXPECT_EQ(GlobalScriptNamespaces().FindPropInfo(TNsItem::ClassInfo(), "extra"), &extra.Extra);
  EXPECT_EQ(GlobalScriptNamespaces().FindPropInfo(TNsItem::ClassInfo(), "Other"), nullptr);

  TOnlyExecutor x;
  x.Only = TNsItems::ClassInfo();
  x.Text = "var Seen: integer; Price: double; Obj: TNsItem;\r\n"
           "procedure Run; begin Seen := NSITEM.Extra + NSITEM.Count; Price := NSITEM.Price; Obj := NSITEM; end;";
  items.Item.FCount = 1;
  items.Item.FPrice = 2.5;
  // Builds and compiles the script as well as opening the run, so a failure here is reported with
  // the compile errors.
  ASSERT_TRUE(x.BeginExecution()) << x.CompileErrors().Text();
  ASSERT_TRUE(x.RunProc("Run")) << x.ErrorText();
  EXPECT_TRUE(items.Bound);
  script::TExecutor& e = x.Engine().Exec();
  // 42 from the getter of Extra plus the 1 stored in FCount.
  EXPECT_EQ(e.Global(e.GlobalIndex("Seen"))->I, 43);
  EXPECT_EQ(e.Global(e.GlobalIndex("Price"))->I, 2500000);  // fixed point, millionths
  EXPECT_EQ(e.Global(e.GlobalIndex("Obj"))->P, &items.Item);
  x.EndExecution();
  // The run handed its objects out only for its bracket.
  EXPECT_EQ(e.Global(e.GlobalIndex("Obj"))->P, nullptr);

  // Left out by the filter, the namespace declares nothing.
  x.Only = TNsExtraProps::ClassInfo();
  x.Text = "procedure Run; begin NSITEM.Count := 1; end;";
  // The text has changed since the last build, so it is put together again before compiling. No
  // run is opened for this part.
  x.BuildScriptText();
  EXPECT_FALSE(x.Compile());
  EXPECT_NE(x.CompileErrors().Text().find("Unknown identifier NSITEM"), std::string::npos) << x.CompileErrors().Text();
  GlobalScriptNamespaces().UnregisterScriptNamespace(&extra);
  GlobalScriptNamespaces().UnregisterScriptNamespace(&items);
}

// A proxy that doubles what scripts read of Count and keeps what they write
// of it apart; leaves every other transfer to the engine.
class TNsDoublingProxy : public TClassPropertyAccessProxy {
  QV_CLASS_INLINE(TNsDoublingProxy, TClassPropertyAccessProxy)
 public:
  // Direction 1 is a read, which fills value for the script; otherwise value carries what the
  // script wrote. Returning with useDefault untouched leaves the transfer to the engine, and
  // clearing it says that the move has been made here.
  void CheckAccess(TObject* instance, const TPropInfo& prop, bool& useDefault, int direction,
                   script::TValue& value) override {
    if (!SameText(prop.Name, "Count")) return;
    auto* item = dynamic_cast<TNsItem*>(instance);
    if (direction == 1) value.I = item->FCount * 2;
    else item->FCount = static_cast<int32_t>(value.I) + 1000;
    useDefault = false;
  }
};

class TNsProxied : public TNsItems {
  QV_CLASS_INLINE(TNsProxied, TNsItems)
 public:
  // Naming the class is enough: Proxy() then gives an object of it in place of the shared default.
  TClass GetProxyClass() override { return TNsDoublingProxy::ClassInfo(); }
};

TEST(ScriptNamespaces, AProxyOfItsOwnMovesTheValues) {
  TNsProxied ns;
  RegisterScriptNamespace(&ns);
  EXPECT_NE(&ns.Proxy(), &DefaultPropertyAccessProxy());
  EXPECT_EQ(ns.Proxy().ClassType(), TNsDoublingProxy::ClassInfo());
  TOnlyExecutor x;
  // Has to be the derived class itself, as the executor's filter does not accept TNsItems in its
  // stead.
  x.Only = TNsProxied::ClassInfo();
  x.Text = "var Seen: integer; Price: double;\r\n"
           "procedure Run; begin Seen := NSITEM.Count; NSITEM.Count := 5; Price := NSITEM.Price; end;";
  ns.Item.FCount = 21;
  ns.Item.FPrice = 1.5;
  ASSERT_TRUE(x.BeginExecution()) << x.CompileErrors().Text();
  ASSERT_TRUE(x.RunProc("Run")) << x.ErrorText();
  script::TExecutor& e = x.Engine().Exec();
  // The script reads before it writes: FCount is 21, so Seen gets 21 * 2 = 42, and the 5 written
  // afterwards is stored as 5 + 1000 = 1005. Both numbers differ from what a plain transfer would
  // leave, which shows that the proxy was used in each direction.
  EXPECT_EQ(e.Global(e.GlobalIndex("Seen"))->I, 42);
  EXPECT_EQ(ns.Item.FCount, 1005);
  EXPECT_EQ(e.Global(e.GlobalIndex("Price"))->I, 1500000);  // the engine's own transfer
  x.EndExecution();
}

TEST(ScriptNamespaces, ClassImportStaysInThePersistentFamily) {
  TNsCommon ns;
  script::TCompilerExecutor ce;
  script::TCompileTimeImporter importer(ce);
  script::THostClass* cls = nullptr;
  ASSERT_TRUE(ns.ImportClassAtCompile(importer, TNsItem::ClassInfo(), cls, script::kAccessReadWrite));
  ASSERT_NE(cls, nullptr);
  // Only TNsItem was asked for; its parent was imported along with it, since a class needs its
  // parent declared first.
  EXPECT_NE(importer.FindClass("TNSBASE"), nullptr);
  ASSERT_EQ(cls->Parent, importer.FindClass("TNSBASE"));
  // Sorted by name, walked from the last; "^" never reaches scripts.
  std::vector<std::string> names;
  for (const script::THostProperty& p : cls->Properties) names.push_back(p.Name + ":" + p.TypeText + ":" + std::to_string(p.Access));
  // Access 0 is read and write, 1 is read only, which Title gets for want of a setter. COUNT
  // stands in this list although TNsBase publishes it, and Hidden is absent because of the "^" in
  // its name.
  EXPECT_EQ(names, (std::vector<std::string>{"TITLE:string:1", "PRICE:DOUBLE:0", "MODE:TNsMode:0", "COUNT:integer:0"}));
  // The enumeration is declared before its property.
  EXPECT_NE(importer.FindType("TNsMode"), nullptr);

  // A parent outside the family: nothing is imported.
  script::THostClass* outside = nullptr;
  // TNsBelowPlain descends from TObject through TNsPlain and never meets TPersistent. The refusal
  // must leave no trace, so neither the class nor its parent may be found afterwards.
  EXPECT_FALSE(ns.ImportClassAtCompile(importer, TNsBelowPlain::ClassInfo(), outside, script::kAccessReadWrite));
  EXPECT_EQ(importer.FindClass("TNSBELOWPLAIN"), nullptr);
  EXPECT_EQ(importer.FindClass("TNSPLAIN"), nullptr);
  script::TRuntimeImporter rt;
  script::TRuntimeClass* rc = nullptr;
  // The run-time import has to refuse the same classes as the compile-time one, or the two sides
  // would disagree about what exists.
  EXPECT_FALSE(ns.ImportClassAtRuntime(rt, TNsBelowPlain::ClassInfo(), rc));
  EXPECT_EQ(rt.FindClass("TNSBELOWPLAIN"), nullptr);

  // At run time the class is added under its parent and found by name.
  ASSERT_TRUE(ns.ImportClassAtRuntime(rt, TNsItem::ClassInfo(), rc));
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(rc->Parent(), rt.FindClass("TNSBASE"));
  EXPECT_EQ(GetClass("TNsItem"), TNsItem::ClassInfo());
}

TEST(ScriptNamespaces, PropertyDeclarationsByKindAndAccess) {
  // Makes a property that differs only in its type and in which accessors are set; the accessors
  // themselves do nothing.
  auto prop = [](const TTypeInfo* type, bool read, bool write) {
    TPropInfo p;
    p.Name = "P";
    p.PropType = type;
    if (read) p.GetProc = [](const TPropInfo&, TObject*, TPropValue&) {};
    if (write) p.SetProc = [](const TPropInfo&, TObject*, TPropValue&&) {};
    return p;
  };
  // Asked is the access wanted: 0 for whatever the property offers, 1 for reading, 2 for writing.
  // With 0 the grant narrows to what exists, so a property with only a getter is granted 1 and one
  // with only a setter 2. Asking for a direction the property lacks refuses the declaration.
  struct {
    const TTypeInfo* Type;
    bool Read, Write;
    uint8_t Asked;
    bool Declared;
    uint8_t Granted;
    const char* TypeName;
  } const cases[] = {
      {TypeInfo<int32_t>(), true, true, 0, true, 0, "integer"},
      {TypeInfo<int32_t>(), true, true, 1, true, 1, "integer"},
      {TypeInfo<int32_t>(), false, true, 1, false, 0, ""},  // write-only, read asked
      {TypeInfo<int32_t>(), false, true, 0, true, 2, "integer"},
      {TypeInfo<int32_t>(), true, false, 2, false, 0, ""},
      {TypeInfo<double>(), true, true, 0, true, 0, "DOUBLE"},
      {TypeInfo<std::string>(), true, false, 0, true, 1, "string"},
      {TypeInfo<int64_t>(), true, true, 0, true, 0, "int64"},
      {TypeInfo<TNsMode>(), true, true, 0, true, 0, "TNsMode"},
      {TypeInfo<TNsItem*>(), true, false, 0, true, 1, "TNsItem"},
      {TypeInfo<std::u16string>(), true, true, 0, false, 0, ""},  // wide strings are not supported
      {TypeInfo<Variant>(), true, true, 0, false, 0, ""},
  };
  TClassPropertyAccessProxy& proxy = DefaultPropertyAccessProxy();
  for (const auto& c : cases) {
    TPropInfo p = prop(c.Type, c.Read, c.Write);
    std::string name, typeName;
    // Goes in as the access asked for and comes back as the access granted, so it is set afresh
    // for each case.
    uint8_t access = c.Asked;
    SCOPED_TRACE(c.Type->Name + " asked " + std::to_string(c.Asked));
    ASSERT_EQ(proxy.GetPropertyDecl(p, name, access, typeName), c.Declared);
    // After a refusal the other results are not looked at.
    if (!c.Declared) continue;
    EXPECT_EQ(access, c.Granted);
    EXPECT_EQ(name, "P");
    EXPECT_EQ(typeName, c.TypeName);
  }
}

// The script compiles and has the variable in both halves; the two compiler-executors differ only
// in the classes plug-in, and without it the binding reports false.
TEST(ScriptNamespaces, BindingNeedsAClassesPlugin) {
  TNsCommon ns;
  TNsItem item;
  script::TCompilerExecutor bare;
  ASSERT_TRUE(bare.Compile("var NSITEM: TObject; begin end."));
  EXPECT_FALSE(ns.BindGlobalVariable(bare, "NSITEM", &item));

  script::TCompilerExecutor ce;
  ce.AddPlugin(std::make_unique<script::TClassesPlugin>());
  ASSERT_TRUE(ce.Compile("var NSITEM: TObject; begin end."));
  EXPECT_TRUE(ns.BindGlobalVariable(ce, "NSITEM", &item));
  // The variable holds the address of the item itself, not of a copy.
  EXPECT_EQ(ce.Exec().Global(ce.Exec().GlobalIndex("NSITEM"))->P, &item);
  // The plug-in remembered for one compiler-executor is not used for another.
  EXPECT_FALSE(ns.BindGlobalVariable(bare, "NSITEM", &item));
}

}  // namespace
}  // namespace qv
