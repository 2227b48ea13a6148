/*
 * Saves and loads the data that items keep outside their own row, and checks both the objects and
 * the stored rows afterwards. Two save/load objects are exercised: one writes published child
 * collections, the other handles the kinds of items registered through SetCustomPropDataClass.
 * Column and table names come from the Meta classes of the collections, so the small test classes
 * decide where rows go. A custom kind must be registered before it is saved or loaded, and the
 * fixture clears the registrations after each test.
 */
#include "db/sqlrefs/custprops.h"

#include <gtest/gtest.h>

#include "base/collections/exttypes.h"
#include "base/object/assertion.h"
#include "refs/model/provider.h"
#include "sqlrefs_fixture.h"

namespace qv {

// A child row: key DETAILID, owner column OWNER.
class TDetail : public TIntegerID {
  QV_CLASS_INLINE(TDetail, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  std::string FNote;

 private:
  QV_PROPERTIES { QV_FIELD(Note); }
};

class TDetails : public TFieldedSortCollection {
  QV_CLASS_INLINE(TDetails, TFieldedSortCollection)
 public:
  TDetails() : TFieldedSortCollection(TDetail::ClassInfo(), 16, 16) {}
  // Supplies the names that no property carries: "$PRNTFIELD$" gives the owner column and
  // "$Imposible$" the key column. Other names pass unchanged, so Note is stored in NOTE.
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      if (p == "$PRNTFIELD$") return "Owner";
      if (p == "$Imposible$") return "DetailId";
      return p;
    }
  };
  // The cast relies on the item class given to the constructor above.
  TDetail* Add(int32_t ident, const std::string& note) {
    auto* d = static_cast<TDetail*>(AddNew(ident));
    d->FNote = note;
    return d;
  }
};

class TOwner : public TReferentItem {
  QV_CLASS_INLINE(TOwner, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  TDetails FDetails;
  TStringList FLabels;
  // The property is read-only, yet a load can fill it: it gets the address of the member and
  // changes the collection in place.
  TDetails* GetDetails() { return &FDetails; }
  TStrings* GetLabels() { return &FLabels; }

 private:
  QV_PROPERTIES {
    QV_PROP_RO(Details, GetDetails);
    QV_PROP_RO(Labels, GetLabels);
  }
};

// The owners' collection names the child table of Details.
class TOwners : public TReferentCollectionOf<TOwner> {
  QV_CLASS_INLINE(TOwners, TReferentCollection)
 public:
  class Meta : public TFieldedSortCollection::Meta {
   public:
    // Maps the property Details to the table OWNERDETAILS that the fixture creates; without the
    // mapping the child rows would be looked for under the property's own name.
    std::string GetFieldName(const std::string& p) const override {
      return p == "Details" ? "OwnerDetails" : p;
    }
  };
};

class TOperation : public TReferentItem {
  QV_CLASS_INLINE(TOperation, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  std::string FName, FAltName, FDescription, FAltDescription, FComment, FAltComment;
  int32_t FFlags = 0, FUsrFlags = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(AltName);
    QV_FIELD(Flags);
    QV_FIELD(Description);
    QV_FIELD(AltDescription);
    QV_FIELD(Comment);
    QV_FIELD(AltComment);
    QV_FIELD(UsrFlags);
  }
};

namespace {

class SideTables : public dbtest::SQLRefsFixture {
 protected:
  void SetUp() override {
    SQLRefsFixture::SetUp();
    Exec("qv7", "CREATE TABLE OWNERDETAILS (OWNER INT32, DETAILID INT32, NOTE CHARACTER(20), RECSTAMP CHARACTER(38), "
                "DBSTATUS INT32)");
    Exec("qv7", "CREATE TABLE GUESTSTYPELABELS (GUESTSTYPE INT32, LABELS CHARACTER(40), RECSTAMP CHARACTER(38), "
                "DBSTATUS INT32)");
    Exec("qv7", "CREATE TABLE OPERATIONSUSERDATA (SIFR INT32, NAME CHARACTER(40), ALTNAME CHARACTER(40), FLAGS INT32, "
                "DESCRIPTION CHARACTER(40), ALTDESCRIPTION CHARACTER(40), COMMENT CHARACTER(40), "
                "ALTCOMMENT CHARACTER(40), USRFLAGS INT32, RECSTAMP CHARACTER(38), DBSTATUS INT32)");
  }
  // Tests register different kinds, so all of them are reset here; a class left registered would
  // change what Custom() does in the next test.
  void TearDown() override {
    for (int k = 0; k < cpkCount; ++k) SetCustomPropDataClass(TCustomPropDataKind(k), nullptr);
    SQLRefsFixture::TearDown();
  }
  ICustomPropSaveLoadPtr Children() { return GetCustomPropSaveLoad(0); }
  ICustomPropSaveLoadPtr Custom() { return GetCustomPropSaveLoad(1); }
};

// Turns each logger call into a line of text, so a test can check which calls came and in what
// order. It is reference counted and therefore held through TIntfPtr.
class TRecordingLogger : public TInterfacedObject, public IRefsChangeLogger {
 public:
  void ItemDeleted(TObject*) override { Lines.push_back("deleted"); }
  void ItemBegins(TObject*, const std::string& text) override { Lines.push_back("begin " + text); }
  void TextLine(TObject*, const std::string& text) override { Lines.push_back(text); }
  void PropertyAssigned(TObject*, const TPropInfo* prop, TField*) override {
    Lines.push_back("prop " + prop->Name);
  }
  void ItemEnds(TObject*) override { Lines.push_back("end"); }
  std::vector<std::string> Lines;
};

// Saving marks every row of the owner deleted and revives the rows of the
// children that still exist; loading is a full reload.
TEST_F(SideTables, ChildCollectionShrinksFromThreeToTwo) {
  TOwners owners;
  TOwner* owner = static_cast<TOwner*>(owners.AddNew(5));
  owner->FDetails.Add(1, "one");
  owner->FDetails.Add(2, "two");
  owner->FDetails.Add(3, "three");
  // Saves a single item; further down the whole collection is passed instead. SaveProps and
  // LoadProps accept either form.
  Children()->SaveProps(*Link, owner);
  // A live row may hold NULL or 0 in DBSTATUS, hence the IFNULL.
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM OWNERDETAILS WHERE OWNER = 5 AND IFNULL(DBSTATUS, 0) = 0"), 3);

  // Detail 3 disappears and detail 2 changes, so the next save has one row to leave deleted and
  // one to rewrite. The total stays at three.
  owner->FDetails.RemoveAndFree(owner->FDetails.FindByIdent(3));
  static_cast<TDetail*>(owner->FDetails.FindByIdent(2))->FNote = "TWO";
  Children()->SaveProps(*Link, &owners);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM OWNERDETAILS"), 3);
  EXPECT_EQ(Scalar("qv7", "SELECT DBSTATUS FROM OWNERDETAILS WHERE DETAILID = 3"), -1);

  // The test keeps its own reference, so the lines remain readable whatever the save/load object
  // does with its one.
  TIntfPtr<TRecordingLogger> log(new TRecordingLogger);
  Children()->SetChangeLogger(TIntfPtr<IRefsChangeLogger>(log.Get()));
  // Was never saved, so a full reload must remove it and end with the two stored details.
  owner->FDetails.Add(9, "stale");
  Children()->LoadProps(*Link, owner);
  ASSERT_EQ(owner->FDetails.Count(), 2);
  EXPECT_EQ(static_cast<TDetail*>(owner->FDetails.GetItem(1))->FNote, "TWO");
  EXPECT_EQ(log->Lines.front(), "begin Full reload of Details");
  EXPECT_FALSE(owner->HasFlag(rifAssignIdent));

  // An owner without rows ends empty and the logger hears nothing.
  TOwner* other = static_cast<TOwner*>(owners.AddNew(6));
  other->FDetails.Add(1, "x");
  log->Lines.clear();
  Children()->LoadProps(*Link, other);
  EXPECT_EQ(other->FDetails.Count(), 0);
  EXPECT_TRUE(log->Lines.empty());
  // Each Children() call reaches the same object, as the logger set above shows, so it has to be
  // detached before other tests use it.
  Children()->SetChangeLogger(nullptr);
}

// The plain collection has no Meta that names an owner column. Preparing its queries must fail,
// with a message naming both the item class and the owning collection, instead of building SQL
// without an owner.
TEST_F(SideTables, ChildWithoutParentFieldIsRefused) {
  TOwners owners;
  TOwner* owner = static_cast<TOwner*>(owners.AddNew(5));
  TFieldedSortCollection loose(TDetail::ClassInfo(), 4, 4);
  try {
    TSQLSortCollectionProp::prepareCollQueries(&owners, &loose, "Details");
    FAIL();
  } catch (const ESQLRWException& e) {
    EXPECT_STREQ(e.what(), "Unable to load sub-collection of items TDetail to collection TOwners: define parent fields");
  }
  (void)owner;
}

// Two labels over three stored ones reuse two rows; the third stays deleted.
TEST_F(SideTables, GuestTypeLabelsReuseRows) {
  // Makes TOwner the guest type class, so Custom() stores its Labels property in GUESTSTYPELABELS.
  SetCustomPropDataClass(cpkGuestsType, TOwner::ClassInfo());
  TOwners owners;
  TOwner* g = static_cast<TOwner*>(owners.AddNew(4));
  for (const char* l : {"Adult", "Child", "Senior"}) g->FLabels.Add(l);
  Custom()->SaveProps(*Link, g);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM GUESTSTYPELABELS WHERE IFNULL(DBSTATUS, 0) = 0"), 3);
  // The list is replaced, not edited: "Kid" takes the row of "Adult", "Grown-up" that of "Child",
  // and "Senior" stays behind with DBSTATUS -1.
  g->FLabels.Clear();
  g->FLabels.Add("Kid");
  g->FLabels.Add("Grown-up");
  Custom()->SaveProps(*Link, g);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM GUESTSTYPELABELS"), 3);
  EXPECT_EQ(Text("qv7", "SELECT LABELS FROM GUESTSTYPELABELS WHERE DBSTATUS = -1"), "Senior");
  g->FLabels.Clear();
  Custom()->LoadProps(*Link, &owners);
  ASSERT_EQ(g->FLabels.Count(), 2);
  EXPECT_EQ(g->FLabels.Get(0), "Kid");
  EXPECT_EQ(g->FLabels.Get(1), "Grown-up");
  // More labels than rows: the extra one is inserted.
  g->FLabels.Add("Baby");
  // Four labels now meet three stored rows, one of them marked deleted. Reviving that one and
  // inserting one more gives four live rows.
  g->FLabels.Add("Guest");
  Custom()->SaveProps(*Link, g);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM GUESTSTYPELABELS WHERE IFNULL(DBSTATUS, 0) = 0"), 4);
}

TEST_F(SideTables, OperationUserDataOverlaysTheRow) {
  // Operations differ from the label and child cases: each has at most one side row, keyed by its
  // ident in SIFR, and a missing row leaves the object untouched instead of emptying it.
  SetCustomPropDataClass(cpkOperation, TOperation::ClassInfo());
  TOperation op(12);
  op.FName = "Own";
  Custom()->LoadProps(*Link, &op);
  EXPECT_EQ(op.FName, "Own");  // no row: the operation keeps its values
  op.FName = "Void";
  op.FFlags = 0x81;
  Custom()->SaveProps(*Link, &op);
  EXPECT_EQ(Scalar("qv7", "SELECT DBSTATUS FROM OPERATIONSUSERDATA WHERE SIFR = 12"), 0);
  op.FAltName = "Annul";
  // The second save must update the row of operation 12, so the count stays at one.
  Custom()->SaveProps(*Link, &op);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM OPERATIONSUSERDATA"), 1);
  // A fresh object with the same ident proves that the values come from the table and not from
  // memory.
  TOperation back(12);
  Custom()->LoadProps(*Link, &back);
  EXPECT_EQ(back.FName, "Void");
  EXPECT_EQ(back.FAltName, "Annul");
  EXPECT_EQ(back.FFlags, 0x81);
}

class TLinkedTables : public TInterfacedObject, public IItemLoadInfo {
 public:
  void AddLinkedTable(TReferentCollection*, const std::string& table, const Variant& ownerValue,
                      const std::string& valueColumn, const std::string& ownerColumn) override {
    // Writes one link as "table value valueColumn/ownerColumn", with "-" for an empty owner value.
    // A link with no value column therefore reads "GUESTSTYPELABELS - /GUESTSTYPE".
    Lines.push_back(table + " " + (ownerValue.IsEmpty() ? std::string("-") : std::to_string(ownerValue.AsInteger())) +
                    " " + valueColumn + "/" + ownerColumn);
  }
  std::vector<std::string> Lines;
};

// What each kind's items load and which tables the replication watches for
// them; a class of no kind has neither.
TEST_F(SideTables, EveryKindLoadsAndLinksItsOwnTables) {
  struct TCase {
    int Kind;  // -1: the class is of no kind
    bool Loads;
    std::vector<std::string> Linked;
  };
  // The cash kinds share their tables and differ in the collection number, 94 or 71. The class
  // information kind shows that the two answers are independent: it loads nothing yet has a table
  // to watch.
  const TCase cases[] = {
      {cpkCashGroup, true, {"CASHCONFIG 94 REFN/CASH", "CASHPARAMS 94 REFN/CASH"}},
      {cpkCashStation, true, {"CASHCONFIG 71 REFN/CASH", "CASHPARAMS 71 REFN/CASH"}},
      {cpkClassInfo, false, {"CLASSINFOLOGPROPS - /CLASSINFO"}},
      {cpkGuestsType, true, {"GUESTSTYPELABELS - /GUESTSTYPE"}},
      {cpkOperation, true, {"OPERATIONSUSERDATA - /SIFR"}},
      {-1, false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    // Registers TOwner for exactly one kind and clears the rest, so an earlier case cannot leak
    // into this one. With -1 no index matches and every kind ends up without a class.
    for (int k = 0; k < cpkCount; ++k)
      SetCustomPropDataClass(TCustomPropDataKind(k), k == c.Kind ? TOwner::ClassInfo() : nullptr);
    EXPECT_EQ(Custom()->LoadsPropsOf(TOwner::ClassInfo()), c.Loads);
    TOwners owners;
    TIntfPtr<TLinkedTables> linked(new TLinkedTables);
    Custom()->ListLinkedTables(&owners, linked.Get());
    EXPECT_EQ(linked->Lines, c.Linked);
  }
}

// A class-information item has no side table to load or save here.
TEST_F(SideTables, ClassInfoItemsLoadAndSaveNothing) {
  SetCustomPropDataClass(cpkClassInfo, TOwner::ClassInfo());
  TOwners owners;
  TOwner* item = static_cast<TOwner*>(owners.AddNew(3));
  // Would be lost if the load treated the item as a guest type and refilled its labels; it must
  // survive both calls, and no label row may appear.
  item->FLabels.Add("kept");
  Custom()->LoadProps(*Link, &owners);
  Custom()->SaveProps(*Link, item);
  EXPECT_EQ(item->FLabels.Count(), 1);
  EXPECT_EQ(Scalar("qv7", "SELECT COUNT(*) FROM GUESTSTYPELABELS"), 0);
}

TEST(TextForms, LongSetBytesAndStringLists) {
  TSaveLoadIntf4LongSets sets;
  TLongSetSized s(128);  // 16 bytes
  s.SetAll();
  // The length is given because the text contains a zero byte. Bits count from the low end of each
  // byte: 0x01 in byte 0 is member 0, 0x80 in byte 1 is 8 + 7 = 15, and 0x02 in byte 3 is 24 + 1 =
  // 25.
  sets.stringToObject(std::string("\x01\x80\x00\x02", 4), &s);
  EXPECT_TRUE(s.Contains(0));
  EXPECT_TRUE(s.Contains(15));
  EXPECT_TRUE(s.Contains(25));
  EXPECT_FALSE(s.Contains(100));  // cleared first
  std::string text;
  sets.objectToString(&s, text);
  // The output has the full size of the set, 128 / 8 = 16 bytes, so the four given bytes are
  // followed by twelve zeros.
  EXPECT_EQ(text, std::string("\x01\x80\x00\x02", 4) + std::string(12, '\0'));
  TStringList list;
  // A string list is not a long set, and the converter asserts on the object's class instead of
  // reading it as one.
  EXPECT_THROW(sets.objectToString(&list, text), EAssertionFailed);
  TSaveLoadIntf4TStrings lists;
  lists.stringToObject("a\r\nb", &list);
  lists.objectToString(&list, text);
  // Writing ends every line with a break, so text that came in without a final one does not come
  // back identical.
  EXPECT_EQ(text, "a\r\nb\r\n");
}

}  // namespace
}  // namespace qv
