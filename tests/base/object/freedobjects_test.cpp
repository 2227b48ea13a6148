// Objects freed while a keeper is open: destroyed at once, their memory kept
// until the keeper is released, their addresses known as freed; an inner
// scope keeps the outer keeper; no keeper, nothing kept.
#include "base/object/freedobjects.h"

#include <gtest/gtest.h>

#include <string>

#include "base/object/classes.h"

namespace qv {
namespace {

struct TInterfaceFirst {
  virtual ~TInterfaceFirst() = default;
  int64_t Pad[3] = {};
};

// TObject as the second base: holders know it by an address inside the
// memory, not at its start.
class TObjectSecond : public TInterfaceFirst, public TStringList {
 public:
  explicit TObjectSecond(bool* destroyed) : Destroyed(destroyed) {}
  ~TObjectSecond() override { *Destroyed = true; }
  bool* Destroyed;
};

TEST(FreedObjects, FreedObjectsKeepTheirMemoryUntilReleased) {
  TFreedObjects keeper;
  bool destroyed = false;
  TObjectSecond* second = new TObjectSecond(&destroyed);
  TObject* asObject = second;  // the address a script holds
  ASSERT_NE(static_cast<void*>(asObject), static_cast<void*>(second));
  auto* list = new TStringList;
  {
    TFreedObjectsScope scope(keeper);
    EXPECT_TRUE(scope.Opened());
    EXPECT_EQ(OpenFreedObjects(), &keeper);
    delete list;
    delete second;
    EXPECT_TRUE(destroyed);  // destroyed at once, only the memory waits
    EXPECT_TRUE(keeper.Contains(list));
    EXPECT_TRUE(keeper.Contains(asObject));
    EXPECT_GE(keeper.Bytes(), sizeof(TStringList) + sizeof(TObjectSecond));
    // While kept, no new object takes a freed address.
    for (int i = 0; i < 64; ++i) {
      auto* fresh = new TStringList;
      EXPECT_FALSE(keeper.Contains(fresh));
      EXPECT_NE(static_cast<void*>(fresh), static_cast<void*>(list));
      delete fresh;
    }
    // A run inside a run keeps the outer keeper.
    TFreedObjects inner;
    TFreedObjectsScope nested(inner);
    EXPECT_FALSE(nested.Opened());
    EXPECT_EQ(&nested.Keeper(), &keeper);
    delete new TStringList;
    EXPECT_TRUE(inner.Empty());
  }
  EXPECT_EQ(OpenFreedObjects(), nullptr);
  keeper.Release();
  EXPECT_TRUE(keeper.Empty());
  EXPECT_EQ(keeper.Bytes(), 0u);
  // Without a keeper an object's memory goes back at once.
  auto* other = new TStringList;
  delete other;
  EXPECT_FALSE(keeper.Contains(other));
}

}  // namespace
}  // namespace qv
