#pragma once
// Work-module descriptions as the cash server sends them ("net" stream), the
// locally present module files, the device configuration lines of a station
// as the update reads them, and the checksums that decide whether a local
// file is the module the server describes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/collections/sortcoll.h"
#include "base/text/checksum.h"
#include "base/object/classes.h"
#include "base/unpack/unpack.h"
#include "catalogue/cashconffields.h"

namespace qv {

QV_ENUM_INFO(TWmodPackType, ptLZ, ptLZMA)

// Module classes with a meaning of their own.
constexpr int kModClassArchive = 2500;     // a 7-Zip archive, extracted where it lands
constexpr int kModClassSelfUpdate = 2600;  // installed by the self-update, not by the updater

// Flags bits.
constexpr int kModFlagAlwaysNeeded = 1 << 0;
constexpr int kModFlagWindows = 1 << 7;
constexpr int kModFlagNotForDOS = 1 << 8;

class TWModParValue : public TIntegerID {
  QV_CLASS(TWModParValue, TIntegerID)
 public:
  TWModParValue() = default;
  explicit TWModParValue(int32_t ident) : TIntegerID(ident) {}
  std::string FValue;

 private:
  QV_PROPERTIES { QV_PROP(Value, FValue, FValue); }
};

class TWModParValueList : public TSortCollection {
  QV_CLASS(TWModParValueList, TSortCollection)
 public:
  TWModParValueList();
  ~TWModParValueList() override;
};

class TWModParameter : public TIntegerID {
  QV_CLASS(TWModParameter, TIntegerID)
 public:
  TWModParameter() = default;
  explicit TWModParameter(int32_t ident) : TIntegerID(ident) {}
  ~TWModParameter() override;
  std::string FParName;
  int32_t FParType = 0, FMinVal = 0, FMaxVal = 0, FDefInt = 0;
  std::string FDefStr;
  bool FStoreDef = false;
  std::string FDescription;
  // Created on first use.
  TWModParValueList* GetValues();
  void SetValues(TWModParValueList* values);  // copies

 private:
  QV_PROPERTIES {
    QV_FIELD(ParName);
    QV_FIELD(ParType);
    QV_FIELD(MinVal);
    QV_FIELD(MaxVal);
    QV_FIELD(DefInt);
    QV_FIELD(DefStr);
    QV_PROP(Values, GetValues, SetValues);
    QV_FIELD(StoreDef);
    QV_FIELD(Description);
  }
  std::unique_ptr<TWModParValueList> FValues;
};

class TWModParamList : public TSortCollection {
  QV_CLASS(TWModParamList, TSortCollection)
 public:
  TWModParamList();
  ~TWModParamList() override;
};

// One work module as the server describes it. The key is (FileName, ModIdent);
// the ident of the item is always 0.
class TWModDescript : public TIdentItem {
  QV_CLASS(TWModDescript, TIdentItem)
 public:
  TWModDescript() = default;
  explicit TWModDescript(int32_t) {}
  ~TWModDescript() override;
  int32_t GetIdent() const override { return 0; }

  // The "net" form: loading empties Params first.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromFile(const std::string& fileName);
  virtual void SaveToFile(const std::string& fileName);

  TWModParamList* GetParams();  // created on first use
  void SetParams(TWModParamList* params);  // copies

  std::string FBaseName, FFileName;
  int32_t FModIdent = 0, FVersion = 0;
  std::string FDispName, FHeadFile, FSubDir;
  int32_t FHeadID = 0, FAppType = 0, FAClass = 0, FFlags = 0;
  int32_t FSocket = 0, FComOut = 0, FDrwOut = 0, FPackSize = 0;
  std::string FVersionInfo, FCommentInfo;
  int32_t FModuleCRC = 0, FModuleROL = 0;
  TDateTime FModuleMod;
  TWmodPackType FPackType = ptLZ;
  std::string FTextVerNum;

 private:
  QV_PROPERTIES {
    QV_FIELD(BaseName);
    QV_FIELD(FileName);
    QV_FIELD(ModIdent);
    QV_FIELD(Version);
    QV_FIELD(DispName);
    QV_FIELD(HeadFile);
    QV_FIELD(SubDir);
    QV_FIELD(HeadID);
    QV_FIELD(AppType);
    QV_FIELD(AClass);
    QV_FIELD(Flags);
    QV_FIELD(Socket);
    QV_FIELD(ComOut);
    QV_FIELD(DrwOut);
    QV_PROP(Params, GetParams, SetParams);
    QV_FIELD(PackSize);
    QV_FIELD(VersionInfo);
    QV_FIELD(CommentInfo);
    QV_FIELD(ModuleCRC);
    QV_FIELD(ModuleROL);
    QV_FIELD(ModuleMod);
    QV_FIELD(PackType);
    QV_FIELD(TextVerNum);
  }
  std::unique_ptr<TWModParamList> FParams;
};

// A module file present on this station: its size and DOS date-time.
class TWMFile : public TWModDescript {
  QV_CLASS(TWMFile, TWModDescript)
 public:
  TWMFile() = default;
  explicit TWMFile(int32_t ident) : TWModDescript(ident) {}
  int32_t FFileSize = 0;
  int32_t FFileAge = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(FileSize);
    QV_FIELD(FileAge);
  }
};

// Descriptions ordered by FileName (case ignored), then ModIdent.
class TWModDescList : public TSortCollection {
  QV_CLASS(TWModDescList, TSortCollection)
 public:
  TWModDescList();
  ~TWModDescList() override;
  int32_t Compare(void* a, void* b) override;
  // Copies Version and a copy of every item.
  void Assign(TPersistent* source) override;
  TWModDescript* Items(int32_t index) const { return static_cast<TWModDescript*>(GetItem(index)); }
  // The entry with that key, or nullptr.
  TWModDescript* FindModule(const std::string& fileName, int32_t modIdent);
  // Index of the entry with that key, -1 when none.
  int32_t IndexOfModule(const std::string& fileName, int32_t modIdent);
  int32_t FVersion = 0;

 private:
  QV_PROPERTIES { QV_FIELD(Version); }
};

// Holds items of another list without owning them.
class TWModDescCloneList : public TWModDescList {
  QV_CLASS(TWModDescCloneList, TWModDescList)
 public:
  TWModDescCloneList();
  ~TWModDescCloneList() override;
  void FreeItem(void* entry) override;
};

// A device configuration line of a station, as far as the updater reads it.
// The station's device lines of the start-up (devices/stationdevs.h) are
// another type of the same name: these live in a namespace of their own.
namespace wmconf {

class TCashConfig : public TIntegerID, public TCashConfigFields {
  QV_CLASS(TCashConfig, TIntegerID)
  QV_PROPERTIES { DeclareCashConfigFields(qvDecl); }

 public:
  TCashConfig() = default;
  explicit TCashConfig(int32_t ident) : TIntegerID(ident) {}
};

class TCashConfList : public TSortCollection {
  QV_CLASS(TCashConfList, TSortCollection)
 public:
  TCashConfList();
  ~TCashConfList() override;
  TCashConfig* Items(int32_t index) const { return static_cast<TCashConfig*>(GetItem(index)); }
};

}  // namespace wmconf

// Registers the classes above for the net reader (once; further calls do nothing).
void RegisterWorkModuleClasses();

// ---- checksums: files and streams are read from the start in 16 KiB blocks
// CRC-32: StringCRC32 of base/text/checksum.h over the contents.
uint32_t StreamCRC32(TStream& stream);
// ROL32: each byte rotated within its 8 bits by the low three bits of the
// running value shifted right by 8, then folded in through the CRC-32 table;
// no initial or final inversion.
uint32_t StringROL32(std::string_view bytes, uint32_t h = 0);
// A file that cannot be read raises the system error (EOSError).
uint32_t FileCRC32(const std::string& fileName);
uint32_t FileROL32(const std::string& fileName);
// The CRC-32C of files and streams: base/text/checksum.h.

}  // namespace qv
