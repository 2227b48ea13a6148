// Operations loaded from a reference database made from the generated
// script: their kind under the dish-control class, the user-changed values
// kept beside the supplied rows, the image check before the name check, and
// the preset protection of classes and operations.
#include "catalogue/operations.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class OperationsTest : public CatalogueTest {
 protected:
  void Load() {
    ExecRefs(
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES\n"
        "  (1, 'Checks', 3, 0, 0), (29, 'Dishes', 3, 0, 0);\n"
        "INSERT INTO IMAGELIST (SIFR, NAME, STATUS, PARENT, DBSTATUS) VALUES (1, 'Icons', 3, 0, 0);\n"
        "INSERT INTO IMAGENODES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES\n"
        "  (5, 'Live', 5, 3, 1, 0), (6, 'Old', 6, 1, 1, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, CODE, STATUS, PARENT, OPERATION, FRIGHT, FLAGS, IMAGEINDEX, DBSTATUS)\n"
        "  VALUES (10, 'Open check', 10, 3, 1, 'OpenCheck', 2, 9, 0, 0),\n"
        "  (11, 'Void dish', 11, 3, 29, 'VoidDish', 3, 0, 5, 0);\n"
        // The user renamed the first operation and switched its logging off.
        "INSERT INTO OPERATIONSUSERDATA (SIFR, NAME, ALTNAME, FLAGS, DESCRIPTION, USRFLAGS, DBSTATUS) VALUES\n"
        "  (10, 'New check', 'Neuer Bon', 1, 'Starts a check', 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TQV7Operation* Op(int32_t ident) {
    return dynamic_cast<TQV7Operation*>(FindReferenceByNumber(74)->FindItem(ident));
  }
};

TEST_F(OperationsTest, KindsAndUserDataFollowTheLoadedRows) {
  Load();
  TQV7Operation* open = Op(10);
  TQV7Operation* voidDish = Op(11);
  ASSERT_NE(open, nullptr);
  ASSERT_NE(voidDish, nullptr);
  EXPECT_EQ(open->GetInfoClass(), TQV7Operation::ClassInfo());
  EXPECT_EQ(voidDish->GetInfoClass(), TQV7OperationDishControl::ClassInfo());
  EXPECT_EQ(open->GetOperation(), "OpenCheck");
  EXPECT_EQ(open->FFRight, 2);
  std::string name, alt;
  open->GetLangName(0, name);
  open->GetLangName(1, alt);
  EXPECT_EQ(name, "New check");
  EXPECT_EQ(alt, "Neuer Bon");
  EXPECT_EQ(open->GetOperationDescription(), "Starts a check");
  // Log lines name the item, not its description text.
  EXPECT_NE(open->GetDescription().find(" #"), std::string::npos) << open->GetDescription();
  EXPECT_TRUE(open->GetAccessControl());
  EXPECT_FALSE(open->GetWriteToLog());
  voidDish->GetLangName(0, name);
  EXPECT_EQ(name, "Void dish");  // no user row: the supplied values
}

TEST_F(OperationsTest, TheImageIsCheckedBeforeTheName) {
  Load();
  TQV7Operation* op = Op(11);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(ErrorOf([&] { op->Validate(); }), 0);  // active image
  op->FImageIndex = 6;                              // inactive image
  EXPECT_EQ(ErrorOf([&] { op->Validate(); }), 608);
  op->FImageIndex = 99;  // missing image
  op->SetName("");
  EXPECT_EQ(ErrorOf([&] { op->Validate(); }), 608);
  op->FImageIndex = 0;
  EXPECT_EQ(ErrorOf([&] { op->Validate(); }), 533);
}

TEST_F(OperationsTest, NewOperationsStartActiveAndPresetsProtect) {
  Load();
  FindReferenceByNumber(74)->SetRemoteSource(false);
  auto* created = dynamic_cast<TQV7Operation*>(FindReferenceByNumber(74)->CreateNewItem(12));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetStatus(), rsActive);
  created->Cancel();

  TReferentItem* cls = FindReferenceByNumber(73)->FindItem(1);
  ASSERT_NE(cls, nullptr);
  const TPresetRuleInfo& classRule = PresetRuleOf(cls->ClassType());
  EXPECT_EQ(PresetRestrictionsOf(classRule, cls, pmDealer, pmNone), 0x7D);
  TQV7Operation* op = Op(10);
  const TPresetRuleInfo& opRule = PresetRuleOf(op->ClassType());
  EXPECT_EQ(PresetRestrictionsOf(opRule, op, pmNone, pmDealer), 0x7D);
  EXPECT_EQ(PresetRestrictionsOf(opRule, op, pmDealer, pmDealer), 0x7C);
}

// The child operations come from OPERATIONDETAILS; names keep 60
// characters in memory and in both tables; a copy is user data.
TEST_F(OperationsTest, ChildOperationsLongNamesAndCopies) {
  ExecRefs("INSERT INTO OPERATIONDETAILS (OPERATION, CHILDOPERATION, DBSTATUS) VALUES (10, 11, 0);\n");
  Load();
  TQV7Operation* open = Op(10);
  ASSERT_EQ(open->GetDetails()->Count(), 1);
  EXPECT_EQ(open->GetDetails()->GetItem(0)->GetIdent(), 11);
  EXPECT_EQ(Op(11)->GetDetails()->Count(), 0);

  FindReferenceByNumber(74)->SetRemoteSource(false);
  const std::string name = "Open a new check for the guests at the table and print it now";  // 61
  ASSERT_EQ(name.size(), 61u);
  open->Edit();
  open->SetName(name);
  open->SetAltName(name);
  open->Post();
  std::string shown;
  open->GetName(shown);
  EXPECT_EQ(shown, name.substr(0, 60));
  open->GetLangName(1, shown);
  EXPECT_EQ(shown, name.substr(0, 60));
  EXPECT_EQ(QueryRefsText("SELECT NAME FROM OPERATIONSUSERDATA WHERE SIFR = 10"), name.substr(0, 60));
  EXPECT_EQ(QueryRefsText("SELECT COUNT(*) FROM OPERATIONDETAILS WHERE OPERATION = 10 AND CHILDOPERATION = 11"), "1");

  TQV7Operation supplied, copy;
  supplied.SetYNXPreset(pmYNX);  // outside a loaded collection: stored
  ASSERT_EQ(supplied.GetYNXPreset(), pmYNX);
  copy.Assign(&supplied);
  EXPECT_EQ(copy.GetYNXPreset(), pmNone);
  copy.Assign(open);
  EXPECT_EQ(copy.GetDetails()->Count(), 1);
  copy.GetName(shown);
  EXPECT_EQ(shown.size(), 60u);
}

}  // namespace
}  // namespace qv::cattest
