/*
 * Checks the string list helpers (merging, comparing, joining, splitting, removing, filtering and
 * wrapping) and a string list guarded by a lock. The plain tests mostly build short lists, run one
 * helper and compare the entries as a vector, which makes order, case and empty entries count. The
 * last test follows the lockable list through object ownership, then has several threads add to it
 * at once.
 */
#include "refs/values/strlstut.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

std::vector<std::string> Entries(const TStrings& l) {
  std::vector<std::string> out;
  StringsToArray(l, out);
  return out;
}

TStringList List(std::initializer_list<const char*> items) {
  TStringList l;
  for (const char* s : items) l.Add(s);
  return l;
}

TEST(StringLists, MergeKeepsOrTogglesAndRefusesOtherOperations) {
  TStringList a = List({"a", "b"}), b = List({"b", "c"});
  // Operation 1 keeps what both lists hold. Operation 3 below toggles: the shared "b" goes, the
  // new "c" comes in.
  mergeStrings(a, &b, 1);
  EXPECT_EQ(Entries(a), (std::vector<std::string>{"b"}));
  TStringList x = List({"a", "b"});
  mergeStrings(x, &b, 3);
  EXPECT_EQ(Entries(x), (std::vector<std::string>{"a", "c"}));
  mergeStrings(x, nullptr, 2);  // no source: nothing, not even the check
  try {
    mergeStrings(x, &b, 2);
    // Reached only if the call above did not raise.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("strLstUT.mergeStrings: usupported operation type"), std::string::npos);
  }
  EXPECT_TRUE(SameStringSets(List({"A", "b"}), List({"B", "a"})));  // plain lists ignore case
  EXPECT_FALSE(SameStringSets(List({"a", "b"}), List({"a", "c"})));
  // Repeated entries count: one "a" does not equal two.
  EXPECT_FALSE(SameStringSets(List({"a"}), List({"a", "a"})));
}

TEST(StringLists, JoinAndSplitKeepEmptyPieces) {
  struct Case {
    std::vector<const char*> entries;
    const char* joined;
  };
  // A separator appears only once there is text before it, so a leading empty entry leaves no
  // trace while a trailing one gives "x;".
  for (const Case& c : {Case{{"", "x"}, "x"}, Case{{"x", "", "y"}, "x;;y"}, Case{{}, ""}, Case{{"x", ""}, "x;"}}) {
    TStringList l;
    for (const char* s : c.entries) l.Add(s);
    EXPECT_EQ(JoinStrings(l, ";"), c.joined);
  }
  TStringList l;
  SplitToStrings(l, "a;;b;", ';');
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"a", "", "b", ""}));
  // An empty text means no pieces, not one empty piece, and the four earlier entries are gone as
  // well.
  SplitToStrings(l, "", ';');
  EXPECT_EQ(l.Count(), 0);
  std::vector<std::string> arr;
  SplitToStringArray(";", ';', arr);
  EXPECT_EQ(arr, (std::vector<std::string>{"", ""}));
}

TEST(StringLists, RemoveFilterWrap) {
  TStringList l = List({"a", "b", "A", "c"});
  // Removes the first match only; "A" stays although it matches too, until RemoveAllOf takes it.
  EXPECT_TRUE(RemoveString(l, "a"));
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"b", "A", "c"}));
  RemoveAllOf(l, "a");
  EXPECT_FALSE(RemoveString(l, "a"));
  RemoveStringsFound(l, List({"C"}));
  EXPECT_EQ(Entries(l), (std::vector<std::string>{"b"}));
  TStringList f = List({"keep", "drop", "keep2"});
  // The callback returns true for entries to keep; rfind with position 0 tests for a prefix.
  FilterStrings(f, [](void*, TStrings& list, int i) { return list.Get(i).rfind("keep", 0) == 0; }, nullptr);
  EXPECT_EQ(Entries(f), (std::vector<std::string>{"keep", "keep2"}));
  // Without a callback the list stays as it is.
  FilterStrings(f, nullptr, nullptr);
  WrapStrings(f, "<", ">");
  EXPECT_EQ(Entries(f), (std::vector<std::string>{"<keep>", "<keep2>"}));
}

TEST(LockableStrings, FreeObjectsKeepsEntriesAndOperationsAreSerialised) {
  auto strings = MakeLockableStrings(new TStringList);
  EXPECT_TRUE(strings->IsEmpty());
  auto* o1 = new TStringList;
  strings->AddObject("one", o1);
  strings->AddObject("two", nullptr);
  EXPECT_EQ(strings->FindObject("ONE"), o1);
  EXPECT_EQ(strings->FindObject("three"), nullptr);
  // Frees o1, so the test neither deletes nor uses it afterwards. The entries remain, now without
  // objects.
  strings->FreeObjects();
  EXPECT_EQ(strings->FindObject("one"), nullptr);
  TStrings& held = strings->Lock();
  EXPECT_EQ(held.Count(), 2);
  strings->Unlock();

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) strings->AddObject("t" + std::to_string(t), nullptr);
    });
  // All threads must finish before the count: 2 entries from before plus 4 times 200 make 802,
  // repeated texts included.
  for (auto& th : threads) th.join();
  // Lock is taken inside the expression and stays held until the Unlock below.
  EXPECT_EQ(strings->Lock().Count(), 802);
  strings->Unlock();
  strings->Clear();
  EXPECT_TRUE(strings->IsEmpty());
}

}  // namespace
}  // namespace qv
