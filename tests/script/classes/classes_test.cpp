// The system's objects in scripts: property chains over the reflection layer,
// named property helpers, the property hook, natives with var parameters,
// the classes plug-in's binding, the standard routines and classes, and the
// file folder rule of TFileStream.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "base/object/classes.h"
#include "script/classes/importer.h"
#include "script/classes/stdclasses.h"

namespace qv {

// A chain of objects as the host has them: Top.B.C with published values.
class TScLeaf : public TPersistent {
  QV_CLASS_INLINE(TScLeaf, TPersistent)
 public:
  int32_t FCount = 0;
  double FPrice = 0;
  int64_t FAmount = 0;
  std::string FTitle;

 private:
  QV_PROPERTIES {
    QV_FIELD(Count);
    QV_FIELD(Price);
    QV_FIELD(Amount);
    QV_FIELD(Title);
  }
};

class TScMid : public TPersistent {
  QV_CLASS_INLINE(TScMid, TPersistent)
 public:
  TScLeaf Leaf;
  TScLeaf* GetC() const { return const_cast<TScLeaf*>(&Leaf); }

 private:
  QV_PROPERTIES { QV_PROP_RO(C, GetC); }
};

class TScTop : public TPersistent {
  QV_CLASS_INLINE(TScTop, TPersistent)
 public:
  TScMid Mid;
  TScMid* GetB() const { return const_cast<TScMid*>(&Mid); }

 private:
  QV_PROPERTIES { QV_PROP_RO(B, GetB); }
};

class TScSub : public TScLeaf {
  QV_CLASS_INLINE(TScSub, TScLeaf)
};

class TScItem : public TCollectionItem {
  QV_CLASS_INLINE(TScItem, TCollectionItem)
 public:
  int32_t FQty = 0;

 private:
  QV_PROPERTIES { QV_FIELD(Qty); }
};

}  // namespace qv

namespace qv::script {
namespace {

// A compiler-executor with the classes plug-in and the chain's classes, the
// way a namespace declares them.
class ScriptClasses : public ::testing::Test {
 protected:
  void SetUp() override {
    auto plugin = std::make_unique<TClassesPlugin>();
    classes = plugin.get();
    ce.AddPlugin(std::move(plugin));
    ce.OnCompImport = [](TCompilerExecutor&, TCompileTimeImporter& ci) {
      THostClass* pers = ci.FindClass("TPERSISTENT");
      THostClass* leaf = ci.AddClass(pers, TScLeaf::ClassInfo());
      ci.RegisterProperty(leaf, "Count", "integer", kAccessReadWrite);
      ci.RegisterProperty(leaf, "Price", "DOUBLE", kAccessReadWrite);
      ci.RegisterProperty(leaf, "Amount", "double", kAccessReadWrite);
      ci.RegisterProperty(leaf, "Title", "string", kAccessReadWrite);
      THostClass* mid = ci.AddClass(pers, TScMid::ClassInfo());
      ci.RegisterProperty(mid, "C", "TScLeaf", kAccessRead);
      THostClass* top = ci.AddClass(pers, TScTop::ClassInfo());
      ci.RegisterProperty(top, "B", "TScMid", kAccessRead);
      THostClass* item = ci.AddClass(ci.FindClass("TCOLLECTIONITEM"), TScItem::ClassInfo());
      ci.RegisterProperty(item, "Qty", "integer", kAccessRead);
      ci.AddUsedVariable("Top", "TScTop");
      ci.AddUsedVariable("Coll", "TCollection");
    };
    ce.OnExecImport = [](TCompilerExecutor&, TRuntimeImporter& rt) {
      rt.AddClass(TScLeaf::ClassInfo());
      rt.AddClass(TScMid::ClassInfo());
      rt.AddClass(TScTop::ClassInfo());
      rt.AddClass(TScItem::ClassInfo());
    };
    ce.OnExecute = [this](TCompilerExecutor& x) {
      TClassesPlugin* p = FindClassesPlugin(x);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->SetVariantToClass("Top", &top));
      EXPECT_TRUE(p->SetVariantToClass("COLL", &coll));
    };
  }

  // Runs a script and answers its global r as text; fails the test on a
  // compile or run error.
  std::string Run(const std::string& script) {
    if (!ce.Compile(script)) {
      std::string m;
      for (const auto& msg : ce.CompilerMessages()) m += msg.Text + " ";
      ADD_FAILURE() << script << "\n" << m;
      return "<compile error>";
    }
    if (!ce.Execute()) {
      ADD_FAILURE() << script << "\n" << ce.Exec().Error().Text;
      return "<run error>";
    }
    return Result();
  }
  std::string Result() {
    TExecutor& x = ce.Exec();
    int32_t g = x.GlobalIndex("r");
    return g < 0 ? std::string("<no r>") : x.Global(g)->Text();
  }
  // Runs a script that must fail at run time; answers the error text.
  std::string RunError(const std::string& script) {
    if (!ce.Compile(script)) {
      ADD_FAILURE() << "compile error: " << script;
      return {};
    }
    EXPECT_FALSE(ce.Execute()) << script;
    return ce.Exec().Error().Text;
  }

  TCompilerExecutor ce;
  TClassesPlugin* classes = nullptr;
  TScTop top;
  TCollection coll{TScItem::ClassInfo()};
};

TEST_F(ScriptClasses, PublishedChainsReadAndWrite) {
  top.Mid.Leaf.FCount = 7;
  top.Mid.Leaf.FPrice = 2.25;
  top.Mid.Leaf.FTitle = "soup";
  // A float host property comes into a fixed double exactly, and goes back.
  EXPECT_EQ(Run("var r: string; d: double; begin d := Top.B.C.Price; r := FloatToStr(d * 2) + ' ' + "
                "IntToStr(Top.B.C.Count) + ' ' + Top.B.C.Title; Top.B.C.Count := 9; Top.B.C.Price := 1.5; "
                "Top.B.C.Title := 'tea'; end."),
            "4.5 7 soup");
  EXPECT_EQ(top.Mid.Leaf.FCount, 9);
  EXPECT_DOUBLE_EQ(top.Mid.Leaf.FPrice, 1.5);
  EXPECT_EQ(top.Mid.Leaf.FTitle, "tea");
  // A nil link in the chain is a run-time error, not a crash.
  EXPECT_NE(RunError("var t: TScTop; n: integer; begin n := t.B.C.Count; end.").find("nil"), std::string::npos);
}

TEST_F(ScriptClasses, CollectionItemsAndCount) {
  for (int q : {3, 4, 5}) static_cast<TScItem*>(coll.Add())->FQty = q;
  EXPECT_EQ(Run("var r: string; i, s: integer; begin for i := 0 to Coll.Count - 1 do "
                "s := s + TScItem(Coll.Items[i]).Qty; r := IntToStr(Coll.Count) + ':' + IntToStr(s); end."),
            "3:12");
  EXPECT_EQ(RunError("var r: TCollectionItem; begin r := Coll.Items[3]; end."), "List index out of bounds (3)");
}

// The hook sees the generic helper's name, the direction and the value after
// the engine's transfer, and rescales a 64-bit amount in hundredths to a
// fixed double: the engine moves it as stored, the hook divides.
TEST_F(ScriptClasses, PropertyHookRescales) {
  std::vector<std::string> seen;
  ce.RuntimeImporter().OnPropertyHelper = [&](TPropertyAccess& a) {
    seen.push_back(a.Proc.Name + "/" + std::to_string(a.Direction));
    if (!SameText(a.Prop.Name, "Amount")) return;  // the engine's own transfer
    a.UseDefault = false;
    if (a.Direction == 1) a.Value.I = a.Value.I * 10000;  // stored / 100, in millionths
    else SetInt64Prop(a.Object, &a.Prop, GetInt64Prop(a.Object, &a.Prop) * 100 / 1000000);
  };
  top.Mid.Leaf.FAmount = 12345;
  EXPECT_EQ(Run("var r: string; begin r := FloatToStr(Top.B.C.Amount); Top.B.C.Amount := 10.5; end."), "123.45");
  EXPECT_EQ(top.Mid.Leaf.FAmount, 1050);
  // Without the hook the engine's transfer stands: the amount as stored.
  ce.RuntimeImporter().OnPropertyHelper = nullptr;
  EXPECT_EQ(Run("var r: string; begin r := FloatToStr(Top.B.C.Amount); end."), "0.00105");
  EXPECT_EQ(seen, (std::vector<std::string>{"class:TSCTOP|B/1", "class:TSCMID|C/1", "class:TSCLEAF|AMOUNT/1",
                                            "class:TSCTOP|B/1", "class:TSCMID|C/1", "class:TSCLEAF|AMOUNT@/2"}));
}

// Properties the reflection layer does not know come from the lookup hook.
TEST_F(ScriptClasses, LookupHookSuppliesCustomProperties) {
  static int32_t extra = 0;
  static TPropInfo custom = [] {
    TPropInfo p;
    p.Name = "Extra";
    p.PropType = TypeInfo<int32_t>();
    p.GetProc = [](const TPropInfo&, TObject*, TPropValue& out) { out = int64_t(extra); };
    p.SetProc = [](const TPropInfo&, TObject*, TPropValue&& v) { extra = int32_t(std::get<int64_t>(v)); };
    return p;
  }();
  ce.OnCompile = [](TCompilerExecutor& x) {
    x.Compiler().AddProperty(x.Compiler().FindClass("TSCLEAF"), "Extra", "integer", kAccessReadWrite);
  };
  ce.RuntimeImporter().OnFindPropInfo = [](TClass cls, std::string_view name) -> const TPropInfo* {
    return cls == TScLeaf::ClassInfo() && SameText(name, "Extra") ? &custom : nullptr;
  };
  extra = 41;
  EXPECT_EQ(Run("var r: string; begin Top.B.C.Extra := Top.B.C.Extra + 1; r := IntToStr(Top.B.C.Extra); end."),
            "42");
}

// Helpers and methods are inherited along the run-time classes too, even
// when the parent is imported after its class and scripts do not know it.
TEST_F(ScriptClasses, HelpersOfAParentImportedLater) {
  TCompilerExecutor x;
  x.AddPlugin(std::make_unique<TClassesPlugin>());
  x.OnCompImport = [](TCompilerExecutor&, TCompileTimeImporter& ci) {
    THostClass* sub = ci.AddClass(ci.FindClass("TPERSISTENT"), TScSub::ClassInfo());
    ci.RegisterProperty(sub, "Twice", "integer", kAccessRead);
    ci.RegisterMethod(sub, "function Half: integer;");
    ci.AddUsedVariable("Sub", "TScSub");
  };
  x.OnExecImport = [](TCompilerExecutor&, TRuntimeImporter& rt) {
    rt.AddClass(TScSub::ClassInfo());
    TRuntimeClass* leaf = rt.AddClass(TScLeaf::ClassInfo());
    leaf->RegisterPropertyHelper(
        [](TObject* o, const std::vector<TValue>&, TValue& out) { out.I = static_cast<TScLeaf*>(o)->FCount * 2; },
        nullptr, "Twice");
    leaf->RegisterMethod([](TNativeCall& c) { c.Result.I = static_cast<TScLeaf*>(static_cast<TObject*>(c.Self))->FCount / 2; },
                         "Half");
  };
  TScSub sub;
  sub.FCount = 8;
  x.OnExecute = [&sub](TCompilerExecutor& e) { FindClassesPlugin(e)->SetVariantToClass("Sub", &sub); };
  ASSERT_TRUE(x.Compile("var r: string; begin r := IntToStr(Sub.Twice) + IntToStr(Sub.Half); end."));
  ASSERT_TRUE(x.Execute()) << "[" << x.Exec().Error().Text << "] " << int(x.Exec().Error().Kind);
  EXPECT_EQ(x.Exec().Global(x.Exec().GlobalIndex("r"))->Text(), "164");
}

TEST_F(ScriptClasses, BindingNeedsTheClassesPlugin) {
  TCompilerExecutor bare;
  bare.OnCompile = [](TCompilerExecutor& x) { x.Compiler().AddVariable("Top", "TObject"); };
  ASSERT_TRUE(bare.Compile("begin end."));
  EXPECT_EQ(FindClassesPlugin(bare), nullptr);
  // With the plug-in: a name the script does not have, or a non-object, binds nothing.
  ASSERT_TRUE(ce.Compile("var n: integer; begin end."));
  EXPECT_TRUE(classes->SetVariantToClass("top", &top));
  EXPECT_FALSE(classes->SetVariantToClass("Nothing", &top));
  EXPECT_FALSE(classes->SetVariantToClass("n", &top));
}

TEST_F(ScriptClasses, NativesVarParametersAndErrors) {
  TObject marker;
  ce.OnCompile = [&](TCompilerExecutor& x) {
    x.Compiler().AddType("TSimpleTransactionInfo", "record Ident: integer; Name: string; Sum: double; end;");
    EXPECT_TRUE(x.AddFunction("procedure GetInfo(var Info: TSimpleTransactionInfo);", [](TNativeCall& c) {
      TValues& f = *c.Args[0]->A;
      f[0].I = 17;
      f[1].SetText("cash");
      f[2].I = 12500000;  // 12.5
    }));
    EXPECT_TRUE(x.AddFunction(
        "procedure Fill(var I: integer; var L: int64; var S: string; var O: TObject; var D: double);",
        [&](TNativeCall& c) {
          c.Args[0]->I += 1;
          c.Args[1]->I = int64_t(1) << 40;
          c.Args[2]->SetText(c.Args[2]->Text() + "!");
          c.Args[3]->P = &marker;
          c.Args[4]->I *= 3;
        }));
    EXPECT_TRUE(x.AddFunction("procedure Boom(const S: string);",
                              [](TNativeCall& c) { throw std::runtime_error("device failed: " + c.Str(0)); }));
    EXPECT_FALSE(x.AddFunction("procedure Broken(;", [](TNativeCall&) {}));
  };
  EXPECT_EQ(Run("var r: string; t: TSimpleTransactionInfo; i: integer; l: int64; s: string; o: TObject; d: double; "
                "begin GetInfo(t); i := 4; s := 'a'; d := 1.5; Fill(i, l, s, o, d); "
                "r := IntToStr(t.Ident) + t.Name + FloatToStr(t.Sum) + ' ' + IntToStr(i) + ' ' + IntToStr(l) + ' ' + s "
                "+ ' ' + FloatToStr(d); if Assigned(o) then r := r + ' o'; end."),
            "17cash12.5 5 1099511627776 a! 4.5 o");
  EXPECT_EQ(RunError("begin Boom('paper'); end."), "device failed: paper");
  // The script may catch it.
  EXPECT_EQ(Run("var r: string; begin try Boom('x'); except r := 'caught'; end; end."), "caught");
}

TEST_F(ScriptClasses, StringLists) {
  struct TCase {
    const char* body;
    const char* want;
  } cases[] = {
      {"L.Add('b'); L.Add('a'); L.Insert(0, 'c'); r := L.CommaText + IntToStr(L.Count)", "c,b,a3"},
      {"L.Values['x'] := '5'; L.Values['y'] := '6'; r := L.Values['x'] + L.Names[1] + IntToStr(L.IndexOf('y=6'))",
       "5y1"},
      {"L.Values['x'] := '5'; L.Values['x'] := ''; r := IntToStr(L.Count)", "0"},
      {"L.Text := 'one'#13#10'two'; L.Delete(0); r := L.Strings[0] + IntToStr(L.Count)", "two1"},
      {"L.Sorted := True; L.Add('b'); L.Add('a'); L.Add('c'); if L.Find('b', i) then r := IntToStr(i)", "1"},
      {"L.Add('q'); L.Objects[0] := L; if L.Objects[0] = L then r := 'same'; L.Clear; r := r + IntToStr(L.Count)",
       "same0"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(std::string("var r: string; L: TStringList; i: integer; begin L := TStringList.Create; try ") +
                  c.body + "; finally L.Free; end; end."),
              c.want)
        << c.body;
  EXPECT_EQ(RunError("var L: TStringList; begin L := TStringList.Create; L.Delete(0); end."),
            "List index out of bounds (0)");
  // A cast does not make an object what it is not: a host object of another
  // class, or the engine's own exception handed to the host.
  EXPECT_EQ(RunError("var r: string; begin r := TStringList(Top).Text; end."), "Invalid class typecast");
  for (const char* use : {"r := TStringList(e).Text", "TStringList(e).Add('x')", "L.AddObject('x', e)", "L.Add('x'); L.Objects[0] := e",
                          "r := TComponent(e).Name"})
    EXPECT_EQ(RunError(std::string("var r: string; e: Exception; L: TStringList; begin e := Exception.Create('m'); "
                                   "L := TStringList.Create; ") +
                       use + "; end."),
              "Invalid class typecast")
        << use;
}

// Name and Tag of a component are published: they go through the
// reflection layer; an owned component is its owner's to free.
TEST_F(ScriptClasses, ComponentsAndOwners) {
  EXPECT_EQ(Run("var r: string; o, c: TComponent; begin o := TComponent.Create(nil); c := TComponent.Create(o); "
                "c.Name := 'Btn'; o.FindComponent('btn').Tag := 5; "
                "r := IntToStr(c.Tag) + o.Components[0].Name + IntToStr(o.ComponentCount) + c.Owner.ClassName; "
                "o.Free; end."),
            "5Btn1TComponent");
  EXPECT_EQ(RunError("var c: TComponent; begin c := TComponent.Create(nil); c.Name := '1 bad'; end."),
            "'1 bad' is not a valid component name");
  // Left to the executor: the owner goes, and the owned one with it.
  EXPECT_EQ(Run("var r: string; o, c: TComponent; begin o := TComponent.Create(nil); c := TComponent.Create(o); "
                "r := 'ok'; end."),
            "ok");
  ce.Exec().Clear();
}

// An object the script freed, or that its owner freed, is never reached
// again: its next use ends the run with an error at that line, before the
// host is called, and no object made later at its address is touched.
TEST_F(ScriptClasses, FreedObjectsCannotBeReachedAgain) {
  struct TCase {
    const char* Lines;  // three lines; the third uses the freed object
    const char* Error;
  } cases[] = {
      {"l := TStringList.Create;\r\nl.Free;\r\nl.Add('x');", "Object was freed already (calling ADD)"},
      {"l := TStringList.Create;\r\nl.Free; m := TStringList.Create;\r\nl.Add('x');",
       "Object was freed already (calling ADD)"},
      {"l := TStringList.Create;\r\nl.Free;\r\ni := l.Count;", "Object was freed already (reading COUNT)"},
      {"l := TStringList.Create;\r\nl.Free;\r\nl.Sorted := True;", "Object was freed already (writing SORTED)"},
      {"l := TStringList.Create; m := TStringList.Create;\r\nl.Free;\r\nm.AddObject('a', l);",
       "Object was freed already (passed to ADDOBJECT)"},
      {"l := TStringList.Create; m := TStringList.Create; m.Add('a');\r\nl.Free;\r\nm.Objects[0] := l;",
       "Object was freed already (written to OBJECTS)"},
      {"l := TStringList.Create;\r\nl.Free;\r\nl.Free;", "Cannot free an object the script did not create or freed already"},
      // Freed by its owner.
      {"o := TComponent.Create(nil); c := TComponent.Create(o);\r\no.Free;\r\nc.Tag := 1;",
       "Object was freed already (writing TAG)"},
      {"o := TComponent.Create(nil); c := TComponent.Create(o);\r\no.Free;\r\nr := c.ClassName;",
       "Object was freed already (calling CLASSNAME)"},
      // The engine's own objects alike.
      {"e := Exception.Create('m');\r\ne.Free;\r\nr := e.Message;", "Object was freed already (reading MESSAGE)"},
      {"e := Exception.Create('m');\r\ne.Free;\r\nraise e;", "Object was freed already (raised)"},
  };
  for (const TCase& k : cases) {
    const std::string script = std::string("var r: string; i: integer; l, m: TStringList; o, c: TComponent; "
                                           "e: Exception;\r\nbegin\r\n") +
                               k.Lines + "\r\nend.";
    EXPECT_EQ(RunError(script), k.Error) << script;
    EXPECT_EQ(ce.Exec().Error().Row, 5) << script;
  }
  // The freed list's use is an error the script may catch; the list made
  // since, perhaps at the same address, is untouched.
  EXPECT_EQ(Run("var r: string; l, m: TStringList; begin l := TStringList.Create; l.Free; "
                "m := TStringList.Create; try l.Add('x'); except r := 'caught '; end; "
                "r := r + IntToStr(m.Count); m.Free; end."),
            "caught 0");
  // A global still holding a freed object after its run holds nil in the
  // next one; a var parameter's freed object comes back as nil.
  // So do the lists the script made.
  ASSERT_TRUE(ce.Compile("var g, keep: TStringList; r: string; "
                         "procedure MakeAndFree; begin g := TStringList.Create; keep := TStringList.Create; "
                         "keep.AddObject('a', g); g.Free; end; "
                         "procedure Use; begin g.Add('x'); end; "
                         "procedure ReadBack; var o: TStringList; begin o := TStringList(keep.Objects[0]); "
                         "if o = nil then r := 'nil' else o.Add('x'); end; "
                         "procedure Out(var o: TObject); begin o := TStringList.Create; o.Free; end; begin end."));
  TExecutor& x = ce.Exec();
  std::vector<TRunParam> none;
  ASSERT_TRUE(x.RunProc(x.FindProc("MakeAndFree"), none)) << x.Error().Text;
  EXPECT_EQ(x.Global(x.GlobalIndex("g"))->P, nullptr);
  EXPECT_FALSE(x.RunProc(x.FindProc("Use"), none));
  EXPECT_EQ(x.Error().Text, "Object is nil");
  ASSERT_TRUE(x.RunProc(x.FindProc("ReadBack"), none)) << x.Error().Text;
  EXPECT_EQ(Result(), "nil");
  std::vector<TRunParam> out(1);
  out[0].Base = TParamBase::Object;
  out[0].Obj = &top;
  ASSERT_TRUE(x.RunProc(x.FindProc("Out"), out)) << x.Error().Text;
  EXPECT_EQ(out[0].Obj, nullptr);
}

// A property of a type scripts cannot hold is left out and named for the log;
// the rest of the class compiles.
TEST_F(ScriptClasses, LeftOutPropertiesAreNoted) {
  ce.OnCompile = [](TCompilerExecutor& x) {
    x.Compiler().AddProperty(x.Compiler().FindClass("TSCLEAF"), "OnChange", "TNotifyEvent", kAccessReadWrite);
  };
  EXPECT_EQ(Run("var r: string; begin r := IntToStr(Top.B.C.Count); end."), "0");
  // Only that one: every declaration of the standard classes resolves.
  ASSERT_EQ(ce.CompilerNotes().size(), 1u);
  EXPECT_EQ(ce.CompilerNotes()[0], "Property TSCLEAF.ONCHANGE of type 'TNotifyEvent' left out");
}

TEST_F(ScriptClasses, StandardRoutines) {
  struct TCase {
    const char* expr;
    const char* want;
  } cases[] = {
      {"Format('%d-%s-%x', [42, 'ab', 255])", "42-ab-FF"},
      {"Format('%5d|%-4s|%.3d', [7, 'x', 5])", "    7|x   |005"},
      {"Format('%.2f %f', [2.5, 1 / 3])", "2.50 0.33"},
      // Fixed values round from their digits, half away from zero.
      {"Format('%.2f|%.2f|%*.1f|%.0f|%1:.3f', [1.005, -2.675, 5, 0.25, 2.5])", "1.01|-2.68|  0.3|3|-2.675"},
      {"Format('%1:s%0:s', ['a', 'b'])", "ba"},
      {"IntToStr(StrToInt('-12') * 2) + IntToStr(StrToIntDef('x', 9))", "-249"},
      {"FloatToStr(StrToFloat('2.75') + 0.25)", "3"},
      {"Copy('abcdef', 2, 3) + IntToStr(Pos('cd', 'abcdef'))", "bcd3"},
      {"UpperCase('aB') + LowerCase('Cd') + Trim('  x ') + TrimLeft('  y ') + TrimRight(' z  ') + '|'", "ABcdxy  z|"},
      {"IntToStr(Length('abc')) + Chr(65)", "3A"},
      {"IntToStr(Succ(4)) + IntToStr(Pred(4))", "53"},
      {"FloatToStr(Int(-2.75)) + ' ' + FloatToStr(Frac(-2.75))", "-2 -0.75"},
      {"FloatToStr(Sqrt(2)) + ' ' + FloatToStr(Sqrt(6.25))", "1.414214 2.5"},
      {"IntToStr(Round(2.5)) + IntToStr(Trunc(-2.7)) + IntToStr(Abs(-3))", "3-23"},
      {"IntToStr(High('abcd')) + IntToStr(Low('abcd'))", "41"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(std::string("var r: string; begin r := ") + c.expr + "; end."), c.want) << c.expr;
  EXPECT_EQ(Run("var r: string; a: array of integer; s: string; i: integer; begin SetArrayLength(a, 3); "
                "i := 5; Inc(i, 2); Dec(i); s := 'abc'; Delete(s, 2, 1); Insert('XY', s, 2); SetLength(s, 3); "
                "r := IntToStr(GetArrayLength(a)) + IntToStr(High(a)) + IntToStr(i) + s; "
                "if Odd(i - 1) then r := r + 'odd' else r := r + 'even'; end."),
            "326aXYodd");
  // Placeholders that do not fit their values, and the ends of an enumeration.
  EXPECT_NE(RunError("var r: string; begin r := Format('%d', ['x']); end.").find("invalid or incompatible"),
            std::string::npos);
  EXPECT_EQ(RunError("var r: string; begin r := Format('%s %s', ['x']); end."), "No argument for format '%s'");
  EXPECT_EQ(RunError("type TM = (a, b); var m: TM; begin m := b; m := Succ(m); end."), "Range check error");
  EXPECT_EQ(RunError("var d: double; begin d := Sqrt(-1.0); end."), "Invalid floating point operation");
  EXPECT_EQ(RunError("var i: integer; begin i := StrToInt('12x'); end."), "'12x' is not a valid integer value");
}

TEST_F(ScriptClasses, StreamsBitsAndParser) {
  EXPECT_EQ(Run("var r, s: string; m: TMemoryStream; n: integer; begin m := TMemoryStream.Create; "
                "m.Write('hello world', 11); m.Position := 6; n := m.Read(s, 100); "
                "r := s + IntToStr(n) + IntToStr(m.Size); m.Free; end."),
            "world511");
  EXPECT_EQ(RunError("var m: TMemoryStream; begin m := TMemoryStream.Create; m.Write('ab', 5); end."),
            "Stream write error");
  EXPECT_EQ(Run("var r: string; b: TBits; begin b := TBits.Create; b.Bits[0] := True; b.Bits[1] := True; "
                "b.Bits[3] := True; r := IntToStr(b.Size) + IntToStr(b.OpenBit); if b.Bits[1] then r := r + 'y'; "
                "b.Free; end."),
            "42y");
  EXPECT_EQ(Run("var r, s: string; m: TMemoryStream; p: TParser; begin m := TMemoryStream.Create; "
                "s := 'object Form1: TForm Left = -12 Caption = ''It''''s''#33 end'; m.Write(s, Length(s)); m.Position := 0; "
                "p := TParser.Create(m); "
                "while p.Token <> toEOF do begin r := r + IntToStr(Ord(p.Token)) + p.TokenString + ' '; p.NextToken; end; "
                "p.Free; m.Free; end."),
            "1object 1Form1 58: 1TForm 1Left 61= 3-12 1Caption 61= 2It's! 1end ");
  EXPECT_EQ(RunError("var h: THandleStream; begin h := THandleStream.Create(0); end."), "not supported");
  EXPECT_EQ(RunError("var h: TResourceStream; begin h := TResourceStream.Create(0, 'A', 'B'); end."),
            "not supported");
}

// The parser of the object text format as scripts drive it: numbers,
// symbols, dotted names, positions and lines, and its errors with the line.
TEST_F(ScriptClasses, TheParserReadsNumbersNamesAndReportsItsErrors) {
  const std::string head =
      "var r, s: string; m: TMemoryStream; p: TParser; begin m := TMemoryStream.Create; s := ";
  const std::string open = "; m.Write(s, Length(s)); m.Position := 0; p := TParser.Create(m); try ";
  const std::string tail = "; finally p.Free; m.Free; end; end.";
  struct TCase {
    const char* Text;  // the parsed text, as a script literal
    const char* Body;
    const char* Want;  // nullptr: Error is the run's error
    const char* Error;
  } const cases[] = {
      {"'Width = $1F Left = -7'", "p.NextToken; p.NextToken; r := IntToStr(p.TokenInt); p.NextToken; p.NextToken; "
                                  "p.NextToken; r := r + ' ' + IntToStr(p.TokenInt) + ' ' + IntToStr(p.SourcePos)",
       "31 -7 19", nullptr},
      {"'2.5 3 1e2'", "r := FloatToStr(p.TokenFloat); p.NextToken; r := r + ' ' + FloatToStr(p.TokenFloat); "
                      "p.NextToken; r := r + ' ' + FloatToStr(p.TokenFloat) + ' ' + IntToStr(Ord(p.Token))",
       "2.5 3 100 4", nullptr},
      {"'object Form1.Button2 end'", "p.CheckTokenSymbol('OBJECT'); p.NextToken; r := p.TokenComponentIdent; "
                                     "p.NextToken; if p.TokenSymbolIs('End') then r := r + '!'; "
                                     "if not p.TokenSymbolIs('en') then r := r + '?'",
       "Form1.Button2!?", nullptr},
      {"'a'#13#10'b'#13#10'c'", "p.CheckToken(toSymbol); p.NextToken; p.NextToken; r := p.TokenString + "
                                "IntToStr(p.SourceLine)",
       "c3", nullptr},
      {"'x'", "p.TokenInt", nullptr, "Number expected on line 1"},
      {"'12'", "p.CheckToken(toString)", nullptr, "String expected on line 1"},
      {"'12'", "p.CheckToken(toSymbol)", nullptr, "Identifier expected on line 1"},
      {"'a'", "p.CheckTokenSymbol('b')", nullptr, "'b' expected on line 1"},
      {"'a = 1'", "p.NextToken; p.CheckToken(':')", nullptr, "':' expected on line 1"},
      {"'99999999999999999999'", "p.TokenInt", nullptr, "Integer constant too large on line 1"},
      {"'a'#13#10'x = ''open'", "p.NextToken; p.NextToken; p.NextToken", nullptr, "Unterminated string on line 2"},
      {"'a'", "p.Error('Bad value')", nullptr, "Bad value on line 1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string script = head + c.Text + open + c.Body + tail;
    if (c.Want)
      EXPECT_EQ(Run(script), c.Want);
    else
      EXPECT_EQ(RunError(script), c.Error);
  }
}

// The string list and stream methods scripts call: moving, exchanging and
// finding lines, duplicates and case, lists through streams, and streams
// copied, sized, sought and read whole.
TEST_F(ScriptClasses, StringListAndStreamMethods) {
  struct TCase {
    const char* Body;
    const char* Want;
  } const cases[] = {
      {"L.Add('a'); L.Append('b'); L.Add('c'); L.Exchange(0, 2); L.Move(0, 1); r := L.CommaText", "b,c,a"},
      {"L.Add('a=1'); K.Add('b=2'); K.Add('c=3'); L.AddStrings(K); r := IntToStr(L.IndexOfName('c')) + "
       "L.Values['b']",
       "22"},
      {"L.BeginUpdate; L.Add('x'); L.EndUpdate; L.AddObject('y', K); if L.Objects[1] = K then r := L.Text", "x\r\ny\r\n"},
      {"L.Sorted := True; L.Duplicates := dupIgnore; L.Add('b'); L.Add('b'); L.Add('a'); r := L.CommaText", "a,b"},
      {"L.CaseSensitive := True; L.Add('A'); r := IntToStr(L.IndexOf('a')); L.CaseSensitive := False; "
       "r := r + IntToStr(L.IndexOf('a'))",
       "-10"},
      {"L.Add('c'); L.Add('a'); L.Add('b'); L.Sort; r := L.CommaText", "a,b,c"},
      // A list through a stream and back.
      {"L.Add('one'); L.Add('two'); L.SaveToStream(M); M.Position := 0; K.LoadFromStream(M); "
       "r := K.CommaText + IntToStr(M.Size)",
       "one,two10"},
      // Whole reads and writes, seeks from every origin, copies (a count of 0
      // copies the whole source from its start) and sizes.
      {"M.WriteBuffer('abcdef', 6); r := IntToStr(M.Seek(-2, soFromEnd)); M.ReadBuffer(s, 2); r := r + s; "
       "M.Seek(1, soFromBeginning); M.Seek(1, soFromCurrent); M.Read(s, 2); r := r + s",
       "4efcd"},
      {"M.Write('abcdef', 6); M.Position := 2; N.CopyFrom(M, 3); N.Position := 0; N.Read(s, 10); r := s; "
       "N.CopyFrom(M, 0); r := r + IntToStr(N.Size)",
       "cde9"},
      {"M.Write('abcdef', 6); M.SetSize(3); M.Position := 0; M.Read(s, 10); r := s; M.Size := 1; "
       "r := r + IntToStr(M.Size); M.Clear; r := r + IntToStr(M.Size)",
       "abc10"},
      {"M.Write('xyz', 3); M.SaveToStream(N); N.Position := 0; M.LoadFromStream(N); M.Position := 0; "
       "M.Read(s, 3); r := s + IntToStr(N.Size)",
       "xyz3"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(std::string("var r, s: string; L, K: TStringList; M, N: TMemoryStream; begin L := TStringList.Create; "
                              "K := TStringList.Create; M := TMemoryStream.Create; N := TMemoryStream.Create; try ") +
                  c.Body + "; finally L.Free; K.Free; M.Free; N.Free; end; end."),
              c.Want)
        << c.Body;
  struct TError {
    const char* Body;
    const char* Error;
  } const errors[] = {
      {"L.Add('a'); L.Exchange(0, 1)", "List index out of bounds (1)"},
      {"L.Move(0, 0)", "List index out of bounds (0)"},
      {"M.Write('ab', 2); M.Position := 0; M.ReadBuffer(s, 3)", "Stream read error"},
      {"M.Seek(0, 3)", "Invalid seek origin"},
      {"L.Sorted := True; L.Duplicates := dupError; L.Add('a'); L.Add('a')", "String list does not allow duplicates"},
      {"L.LoadFromStream(nil)", "Object is nil"},
      {"N.CopyFrom(nil, 1)", "Object is nil"},
  };
  for (const TError& e : errors)
    EXPECT_EQ(RunError(std::string("var r, s: string; L: TStringList; M, N: TMemoryStream; begin L := TStringList.Create; "
                                   "M := TMemoryStream.Create; N := TMemoryStream.Create; ") +
                       e.Body + "; end."),
              e.Error)
        << e.Body;
}

TEST_F(ScriptClasses, FileStreamStaysInItsFolder) {
  const char* write = "var f: TFileStream; begin f := TFileStream.Create('%s', fmCreate); f.Write('data', 4); f.Free; end.";
  auto script = [&](const std::string& name) {
    char buf[256];
    std::snprintf(buf, sizeof buf, write, name.c_str());
    return std::string(buf);
  };
  EXPECT_EQ(RunError(script("x.txt")), "File access is not allowed");

  // The folder sits in a parent of its own, so that "../x" is checked where
  // nothing else on the machine can have made an "x".
  std::filesystem::path top = std::filesystem::temp_directory_path() / ("qv_script_files_" + std::to_string(::getpid()));
  std::filesystem::path dir = top / "files";
  std::filesystem::remove_all(top);
  std::filesystem::create_directories(dir);
  classes->FileFolder = dir.string();
  ASSERT_TRUE(ce.Compile(script("x.txt")));
  EXPECT_TRUE(ce.Execute()) << ce.Exec().Error().Text;
  std::ifstream in(dir / "x.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "data");
  for (const char* bad : {"../x", "/tmp/x", "sub/x", "..", ""})
    EXPECT_EQ(RunError(script(bad)), std::string("File access is not allowed: ") + bad) << bad;
  EXPECT_FALSE(std::filesystem::exists(top / "x"));

  // A plain name that is a link out of the folder, or a pipe, is refused for
  // reading and for writing; what lies outside stays as it was.
  std::ofstream(top / "secret") << "s3cret";
  std::filesystem::create_symlink("../secret", dir / "link");
  std::filesystem::create_symlink(top / "made", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const char* uses[] = {
      "var f: TFileStream; s: string; begin f := TFileStream.Create('%s', fmOpenRead); f.Read(s, 6); end.",
      "var f: TFileStream; begin f := TFileStream.Create('%s', fmOpenWrite); f.Write('xx', 2); f.Free; end.",
      "var f: TFileStream; begin f := TFileStream.Create('%s', fmCreate); f.Write('xx', 2); f.Free; end.",
  };
  for (const char* use : uses)
    for (const char* name : {"link", "dangling", "pipe"}) {
      char buf[256];
      std::snprintf(buf, sizeof buf, use, name);
      const std::string error = RunError(buf);
      EXPECT_NE(error.find("Not a plain file"), std::string::npos) << buf << ": " << error;
    }
  std::string secret;
  std::getline(std::ifstream(top / "secret"), secret);
  EXPECT_EQ(secret, "s3cret");
  EXPECT_FALSE(std::filesystem::exists(top / "made"));
  std::filesystem::remove_all(top);
}

// Objects and host memory a script asks for count against its memory limit.
TEST(ScriptClassesLimits, HostObjectsCountAgainstTheMemoryLimit) {
  TScriptLimits limits;
  limits.MemoryBytes = 1 << 20;
  TCompilerExecutor ce(limits);
  ce.AddPlugin(std::make_unique<TClassesPlugin>());
  for (const char* script :
       {"var L: TStringList; i: integer; begin for i := 1 to 1000000 do L := TStringList.Create; end.",
        "var m: TMemoryStream; begin m := TMemoryStream.Create; m.Size := 100000000; end.",
        "var b: TBits; begin b := TBits.Create; b.Bits[100000000] := True; end.",
        // Text put into a host list, and many streams each under the limit.
        "var L: TStringList; s: string; begin L := TStringList.Create; s := 'abcdefghijklmnopqrstuvwxyz0123456789'; "
        "while True do L.Add(s); end.",
        "var m: TMemoryStream; begin while True do begin m := TMemoryStream.Create; m.Size := 600000; end; end.",
        // A whole copy from a source read to its end still copies it all.
        "var m, n: TMemoryStream; begin m := TMemoryStream.Create; n := TMemoryStream.Create; m.Size := 300000; "
        "while True do begin m.Position := m.Size; n.CopyFrom(m, 0); end; end."}) {
    ASSERT_TRUE(ce.Compile(script)) << script;
    EXPECT_FALSE(ce.Execute()) << script;
    const std::string& e = ce.Exec().Error().Text;
    EXPECT_TRUE(e == "Script stopped: memory limit of 1 MiB exceeded" || e == "Out of memory") << script << ": " << e;
  }
}

TEST(ScriptFileFolder, ReadFromSettings) {
  EXPECT_EQ(ReadScriptFileFolder([](std::string_view k) { return k == "FileFolder" ? "/srv/f" : ""; }), "/srv/f");
  EXPECT_EQ(ReadScriptFileFolder([](std::string_view) { return std::string(); }), "");
}

}  // namespace
}  // namespace qv::script
