#pragma once
// Interfaces through which reference items, reference collections and
// classifier items are reached by code that does not know their classes.
// They hold no code: the reference framework implements them. Texts cross
// them as zero-terminated buffers supplied by the caller (CopyToBuffer).
#include <cstdint>
#include <string>

#include "base/object/intfobj.h"

namespace qv {

// Data version of a reference collection.
using TRefDataVersion = uint32_t;

class IReferentCollection;

// GUID {C86C3ADC-C752-4595-8532-D9877C9C78DF}
class IReferentItem : public virtual IInterface {
 public:
  virtual int GetIdent() = 0;
  // Reads at most Count bytes of blob Name from Offset into Buffer; More is
  // set when data remains beyond the part. Returns the bytes copied.
  virtual int iGetBLOBPart(const char* Name, bool& More, int Offset, int Count, void* Buffer) = 0;
  virtual int iGetName(char* Buffer, int Size) = 0;
  virtual TIntfPtr<IReferentCollection> iGetCollection() = 0;
  virtual int iGetMainName(char* Buffer, int Size) = 0;
  virtual int iGetAltName(char* Buffer, int Size) = 0;
  virtual int GetCode() = 0;
  virtual int iGetBLOBLength(const char* Name) = 0;
  // The implementing item object itself.
  virtual TObject* iGetObject() = 0;
  // Key of the item in secondary order OrderType: up to 255 bytes.
  virtual void GetSecondaryOrderKey(int OrderType, std::string& Key) = 0;
  virtual bool iClassNameIs(const char* Name) = 0;
  virtual bool iGetOrdProperty(const char* Name, intptr_t& Value) = 0;
  virtual bool iGetInt64Property(const char* Name, int64_t& Value) = 0;
  // Size: buffer size on entry, the full length of the text on return
  // (StrPropertyToBuffer).
  virtual bool iGetStrProperty(const char* Name, char* Buffer, int& Size) = 0;
  virtual bool iGetDoubleProperty(const char* Name, double& Value) = 0;
};

// GUID {606BBFF1-B078-4E90-87B9-1D36C2817293}
class IReferentCollection : public virtual IInterface {
 public:
  virtual TRefDataVersion GetDataVersion() = 0;
  // 1 to 255, or 0 when the collection has no number.
  virtual int16_t iGetNumber() = 0;
  virtual int iGetName(char* Buffer, int Size) = 0;
  // Item at Index in ident order; null outside 0 .. count - 1.
  virtual TIntfPtr<IReferentItem> iGetItem(int Index) = 0;
  virtual int iGetSecondaryOrderCount() = 0;
  virtual TIntfPtr<IReferentItem> iFindByIdent(int Ident) = 0;
  virtual TIntfPtr<IReferentItem> iFindItemWait(int Ident, bool Wait) = 0;
  // The item whose key in order OrderType equals the KeyLen (0..255) bytes
  // at Key; null when none or when it has the ident ExceptIdent.
  virtual TIntfPtr<IReferentItem> iFindBySecondaryKey(const void* Key, int KeyLen, int OrderType,
                                                     int ExceptIdent) = 0;
  // Upper-case name of the server the collection is synchronised with.
  virtual int iGetRemoteServer(char* Buffer, int Size) = 0;
};

// GUID {CF4EC32A-0A0D-47CF-9543-B8B0AC751278}
class IClassifierItem : public IReferentItem {
 public:
  virtual TIntfPtr<IReferentItem> iGetLeafItem(int Index) = 0;
  virtual int GetLeafItemCount() = 0;
  virtual bool iIsOuterItem(IReferentItem* Item) = 0;
  virtual bool iIsOuterLeafItem(int Index) = 0;
  virtual bool iIsChild(IReferentItem* Item) = 0;
  virtual bool iIsDescendant(IReferentItem* Item) = 0;
};

}  // namespace qv
