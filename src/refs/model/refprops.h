#pragma once
// Properties that exist only at run time, beside the published ones:
//
// - reference properties: one per item of a linked collection, named
//   "<COLLECTION>^<ident><suffix>" (and one kind-wide "<COLLECTION>^0<suffix>"),
//   declared by an item class through its reference-property kinds;
// - custom properties: added by enumerators registered for an item class and
//   every class descending from it.
//
// Descriptors are plain TPropInfo records, interned: each exists once for the
// process and stays valid until FreeRefPropInfos / FreeCustPropInfos, so lists
// hold pointers and comparing descriptors is comparing pointers. Use them from
// the task thread (no lock of their own).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/object/intf.h"
#include "base/object/typinfo.h"
#include "refs/model/custpropreg.h"
#include "refs/model/referent.h"

namespace qv {

using TRefPropItemFilter = bool (*)(TClass itemClass, TReferentItem* linked);

// Skipped when the caller asks to skip flagged kinds.
enum : uint8_t { rpfSkippable = 4 };

struct TRefPropType {
  int16_t LinkedCollection = 0;  // number of the linked collection
  const TTypeInfo* PropType = nullptr;
  // Indexed accessors of the item; the index is the linked item's ident. A
  // kind without either is ignored.
  TPropGetProc Getter = nullptr;
  TPropSetProc Setter = nullptr;
  TRefPropItemFilter ItemFilter = nullptr;
  int16_t SecondCollection = 0;  // not read by the framework
  std::string NameSuffix;
  uint8_t Flags = 0;
};

// ---- the whole property list of a class -------------------------------------------
// Published (less the excluded names), then reference, then custom
// properties; appended to list, answers the count.
int32_t GetAllPropInfos(TClass cls, TPropList& list, bool skipFlaggedKinds, bool enumeratorFlag = false,
                        bool applyItemFilters = false);
// Clears list, then one entry per published property: upper-cased name and
// descriptor. Answers the count (0 for none or a class that is not a
// TPersistent).
using TNamedPropList = std::vector<std::pair<std::string, const TPropInfo*>>;
int32_t GetPublishedPropList(TClass cls, TNamedPropList& list);

// ---- reference properties --------------------------------------------------------
// Appends the descriptors of every kind of cls from position start; answers
// the number appended.
int32_t EnumRefPropInfos(TClass cls, TPropList& list, int32_t start, bool skipFlaggedKinds, bool applyItemFilters);
// Drops the first count entries whose upper-cased name is an excluded name.
void FilterRefProps(TClass cls, TPropList& list, int32_t& count);
const TPropInfo* MakeRefPropInfo(TClass cls, const TRefPropType* kind, TReferentItem* linked,
                                 const std::string& collectionName);
// The interned type cell of a type (one per type).
const TTypeInfo* GetTypeInfoCell(const TTypeInfo* typeInfo);
// True when the item belongs to a collection (free-standing items do not
// write their reference properties).
bool IsRefPropStored(const TPropInfo& prop, TObject* item);
void FreeRefPropInfos();

// ---- custom properties -------------------------------------------------------------
class TCustPropEnumerator {
 public:
  virtual ~TCustPropEnumerator() = default;
  // Adds the class's custom property descriptors to list (description lines
  // through FormatCustPropLine when lines is given).
  virtual void EnumProps(TClass itemClass, int32_t option, bool flag, TStrings* lines, TPropList& list) {}
  // Appends the interned descriptor of these values; the same values give
  // the same descriptor (the name index is not compared).
  static void AddProp(TPropList& list, const TTypeInfo* typeInfo, TPropStoredProc stored, TPropSetProc setter,
                      TPropGetProc getter, int32_t index, int16_t nameIndex, const std::string& name);
};
template <class E>
void RegisterCustPropEnumerator(TClass itemClass) {
  RegisterCustPropEnumerator(itemClass, [] { return std::unique_ptr<TCustPropEnumerator>(new E()); });
}
// Every registered enumerator whose class dataType descends from, in
// registration order; appended at start. Answers the number appended.
int32_t enumClassTypeProps(TClass dataType, int32_t option, bool flag, TStrings* lines, int32_t start,
                           TPropList& list);
int32_t GetCustPropInfos(TClass cls, TPropList& list, bool flag, int32_t start);
const TTypeInfo* getTypeInfoPTR(const TTypeInfo* typeInfo);
// "name=value//comment"; a value with a comma or a double quote is enclosed
// in double quotes.
std::string FormatCustPropLine(const std::string& name, const std::string& value, const std::string& comment);
void FreeCustPropInfos();
// False while the command line carries "-noCustProp" or "/noCustProp" (any
// case): then no custom property is listed anywhere.
extern bool CustPropsEnabled;
void InitCustPropsEnabled(const std::vector<std::string>& args);

// Maps an object to the class whose properties describe it.
class IObjectDataTypeMapper : public virtual IInterface {
 public:
  virtual bool MapDataType(TObject* obj, TClass& dataType) = 0;
};
void RegisterDataTypeMapper(TIntfPtr<IObjectDataTypeMapper> mapper);
// Reference items map to their info class.
class TReferentItemToDataType : public TCountedIntf<IObjectDataTypeMapper> {
 public:
  bool MapDataType(TObject* obj, TClass& dataType) override;
};

// ---- look-ups -----------------------------------------------------------------------
// The property list of the object's info class.
int32_t GetObjectPropList(TObject* obj, TPropList& list);
// Run-time descriptors whose values are secret (generated password
// properties, refs/classinfo.h): the module that makes them installs the
// test before it makes any.
using TSecretPropTest = bool (*)(const TPropInfo* prop);
void SetSecretPropTest(TSecretPropTest test);
bool IsSecretPropInfo(const TPropInfo* prop);
// A declared property whose value is secret as well (a link password): it is
// stored and travels between servers as any other, but no listing, export or
// log shows it. Registered by the module that declares it, at its start.
void AddSecretProp(const TPropInfo* prop);
// The list callback of writers (TNetWriter::PropListProvider): the whole
// property list of a class with the default options, less the secret
// properties.
TPropList GetClassPropListCallback(TClass cls, uint8_t flag);
// The published property of that name; for reference-item classes then the
// custom and the reference properties (name case ignored). With kinds, a
// custom or reference property of another kind answers none.
const TPropInfo* GetClassRefPropInfo(TClass cls, std::string_view name, std::initializer_list<TTypeKind> kinds = {});
const TPropInfo* GetRefPropInfo(const TObject* obj, std::string_view name,
                                std::initializer_list<TTypeKind> kinds = {});
// The item hides the property (IsHiddenProp), or its value is secret: no
// listing, export or log shows it.
bool IsHiddenPropInfo(TReferentItem* item, const TPropInfo* prop);

// Start and end of the module (refs/refsinit.cpp): the reference-item mapper
// and the by-name look-up of IReferentItem's property getters.
void InitRefProps();
void DoneRefProps();

}  // namespace qv
