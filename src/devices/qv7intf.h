#pragma once
// What the program and its interface libraries (payment, card and loyalty
// plug-ins) share: the interfaces with their identifiers, the event options,
// the transaction enumerations and the standard error codes.
//
// The interfaces are abstract C++ classes without data and without virtual
// destructors: their slots follow the declared order, the three counting
// operations first, so a library built apart from the program agrees with it
// slot by slot. A library includes this header only; it never links the
// program. Booleans are int32_t (0 false). Texts that a library hands back
// ("out" texts) are host-managed QvText objects: the library sizes one with
// the callback's SetTextLength and writes its bytes into Data.
#include <cstdint>

namespace qv {

// ---- interface identifiers: "{8-4-4-4-12}" read at compile time
struct QvGuid {
  uint32_t D1 = 0;
  uint16_t D2 = 0, D3 = 0;
  uint8_t D4[8] = {};

  // Reads the 38-character registry form; anything else is a compile-time
  // error where it is used in a constant expression.
  static constexpr QvGuid Parse(const char* text) {
    QvGuid g;
    auto hex = [&](int at, int digits) {
      uint64_t v = 0;
      for (int i = 0; i < digits; ++i) {
        char c = text[at + i];
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) throw "not a GUID";
        v = v * 16 + static_cast<uint64_t>(d);
      }
      return v;
    };
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || text[37] != '}' ||
        text[38] != '\0')
      throw "not a GUID";
    g.D1 = static_cast<uint32_t>(hex(1, 8));
    g.D2 = static_cast<uint16_t>(hex(10, 4));
    g.D3 = static_cast<uint16_t>(hex(15, 4));
    g.D4[0] = static_cast<uint8_t>(hex(20, 2));
    g.D4[1] = static_cast<uint8_t>(hex(22, 2));
    for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
    return g;
  }
  friend constexpr bool operator==(const QvGuid& a, const QvGuid& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

// QueryInterface results.
constexpr int32_t kQvOk = 0;
constexpr int32_t kQvNoInterface = static_cast<int32_t>(0x80004002u);

// The base of every interface: a counted object that answers for its
// identifiers.
class IQvUnknown {
 public:
  virtual int32_t QueryInterface(const QvGuid& iid, void** object) = 0;
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;

 protected:
  ~IQvUnknown() = default;
};

// A text owned by the program and filled by a library.
struct QvText {
  char* Data = nullptr;  // Length bytes and a zero
  int32_t Length = 0;
};

class iQV7InterfaceCallBack;

// {5933B90E-9456-4043-B2A9-AF8A99304CBA}: the operations both kinds of
// interface have; the program calls 1, 2, 3, 4, 6 and 10.
class iQV7CommonInterface : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{5933B90E-9456-4043-B2A9-AF8A99304CBA}");
  // 1: the text of an error code into buffer (size bytes, the driver rule).
  virtual void GetErrorText(int32_t code, char* buffer, int32_t size) = 0;
  // 2: the five arguments of that text when it is a format (texts the
  // library keeps); the caller zeroes the array first.
  virtual void GetErrorParams(const char* params[5]) = 0;
  // 3: milliseconds until the next timer call.
  virtual int32_t GetTimerInterval() = 0;
  // 4: the timer call.
  virtual void OnTimer() = 0;
  virtual int32_t Reserved5() = 0;
  // 6: card additional information: 2 means the call is not handled.
  virtual int32_t GetCardAddInfo(IQvUnknown* card, int32_t mode, const char* request, QvText* answer) = 0;
  virtual int32_t Reserved7() = 0;
  virtual int32_t Reserved8() = 0;
  virtual int32_t Reserved9() = 0;
  // 10: a value by key; key -1 is the library's version as decimal text.
  virtual void GetValueByKey(int32_t key, QvText* text) = 0;
  virtual int32_t Reserved11() = 0;

 protected:
  ~iQV7CommonInterface() = default;
};

// {F19A906B-DD03-46EB-9913-CB2F931F746F}: six more operations, not called here.
class iQV7ServerInterface : public iQV7CommonInterface {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{F19A906B-DD03-46EB-9913-CB2F931F746F}");
  virtual int32_t ServerOperation1() = 0;
  virtual int32_t ServerOperation2() = 0;
  virtual int32_t ServerOperation3() = 0;
  virtual int32_t ServerOperation4() = 0;
  virtual int32_t ServerOperation5() = 0;
  virtual int32_t ServerOperation6() = 0;

 protected:
  ~iQV7ServerInterface() = default;
};

// {2C86AF0F-6596-4C92-B151-B1B6AA5ADE2C}: four more operations, not called here.
class iQV7ClientInterface : public iQV7CommonInterface {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{2C86AF0F-6596-4C92-B151-B1B6AA5ADE2C}");
  virtual int32_t ClientOperation1() = 0;
  virtual int32_t ClientOperation2() = 0;
  virtual int32_t ClientOperation3() = 0;
  virtual int32_t ClientOperation4() = 0;

 protected:
  ~iQV7ClientInterface() = default;
};

// {0BB9C771-AC48-4546-B497-4A975A577A24}: a byte stream a library hands
// over with an XML query. Seek origin: 0 beginning, 1 current, 2 end; it
// answers the new position.
class iQvTransportStream : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{0BB9C771-AC48-4546-B497-4A975A577A24}");
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  virtual void SetSize(int32_t newSize) = 0;

 protected:
  ~iQvTransportStream() = default;
};

// {FF841ACD-9E55-4275-98F6-7D8CDF096832}: XML API queries of a library; the
// streams of CallXMLRPCStream answer iQvTransportStream.
class iQV7XMLRPCServer : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{FF841ACD-9E55-4275-98F6-7D8CDF096832}");
  virtual void CallXMLRPCString(IQvUnknown* caller, const char* request, int32_t length, QvText* answer) = 0;
  virtual void CallXMLRPCStream(IQvUnknown* caller, IQvUnknown* request, IQvUnknown* answer) = 0;

 protected:
  ~iQV7XMLRPCServer() = default;
};

// {15B5B24D-2866-485B-AB5F-DE22F6EDCAB8}: the program's side, handed to
// every library. "caller" is the calling library's own interface.
class iQV7InterfaceCallBack : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{15B5B24D-2866-485B-AB5F-DE22F6EDCAB8}");
  virtual int32_t GetSystemValue(IQvUnknown* caller, int32_t reserved, const char* name, int32_t* value) = 0;
  virtual int32_t GetParamText(IQvUnknown* caller, int32_t reserved, const char* name, char* buffer,
                               int32_t* size) = 0;
  virtual int32_t GetDeviceParamInt(IQvUnknown* caller, int32_t id, int32_t* value) = 0;
  virtual int32_t GetDeviceParamText(IQvUnknown* caller, int32_t id, char* buffer, int32_t* size) = 0;
  virtual int32_t GetObjectOrdProp(IQvUnknown* caller, IQvUnknown* object, const char* name, intptr_t* value) = 0;
  virtual int32_t GetObjectInt64Prop(IQvUnknown* caller, IQvUnknown* object, const char* name, int64_t* value) = 0;
  virtual int32_t GetObjectStrProp(IQvUnknown* caller, IQvUnknown* object, const char* name, char* buffer,
                                   int32_t* size) = 0;
  virtual int32_t QueryObjectInterface(IQvUnknown* caller, IQvUnknown* object, void** out, const QvGuid& iid) = 0;
  virtual IQvUnknown* FindRefItem(IQvUnknown* caller, int32_t collection, int32_t ident) = 0;
  virtual int32_t GetRefCount(IQvUnknown* caller, int32_t collection) = 0;
  virtual IQvUnknown* GetRefItem(IQvUnknown* caller, int32_t collection, int32_t index) = 0;
  virtual int32_t GetFilterValue(uint8_t kind, IQvUnknown* object) = 0;
  virtual IQvUnknown* FindCheckItemByUNI(IQvUnknown* caller, IQvUnknown* list, int32_t uni) = 0;
  virtual int32_t GetDrawItemCount(IQvUnknown* caller, IQvUnknown* list) = 0;
  virtual IQvUnknown* GetCheckItem(IQvUnknown* caller, IQvUnknown* list, int32_t index) = 0;
  virtual IQvUnknown* GetCurrentVisit(int32_t station) = 0;
  virtual IQvUnknown* GetCurrentOrder(int32_t station) = 0;
  virtual int32_t Reserved18(IQvUnknown* caller, int32_t a, int32_t b, int32_t c) = 0;
  // 19, 20: the texts a library hands back: sized here (Data then holds
  // length bytes and a zero), read there.
  virtual void SetTextLength(QvText* text, int32_t length) = 0;
  virtual int32_t GetTextLength(const QvText* text) = 0;
  virtual IQvUnknown* FindRefItemByGUID(IQvUnknown* caller, int32_t collection, const char* guid) = 0;

 protected:
  ~iQV7InterfaceCallBack() = default;
};

// A UTF-16 text the program hands back to a library: Length units and a
// zero in Data. The program allocates it with malloc (reallocating what Data
// held, so one text may serve many calls); the library frees it with free.
struct QvWideText {
  char16_t* Data = nullptr;
  int32_t Length = 0;
};

// {3592D266-3577-4F78-BEF0-706ABA77271F}: HTTP requests described in XML.
// The request is a zero-terminated UTF-16 XML text; the answer, always an
// XML text ("HttpResponse"), is written into answer.
class iQv7HttpClientInterface : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{3592D266-3577-4F78-BEF0-706ABA77271F}");
  virtual void ExecuteRequest(const char16_t* request, QvWideText* answer) = 0;

 protected:
  ~iQv7HttpClientInterface() = default;
};

// Printing text on any device of the network. The result of the three
// print operations: 0 printed, 4 not printed, 5 failed (the error text in
// the caller's buffer: the text and a zero, at most size - 1 characters).
// The flag has no effect.
// {EFA4E1A3-72C9-4D09-A0E1-02F703ACF6FB}
class ICallBackPrintText : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{EFA4E1A3-72C9-4D09-A0E1-02F703ACF6FB}");
  virtual int32_t PrintText(int32_t device, const char* text, int32_t length, char* errorText, int32_t errorSize,
                            uint8_t flag, int32_t timeoutMs) = 0;
  // A device by reference: a device or printer-purpose GUID, or a device
  // code; 0 when there is none.
  virtual int32_t ResolveDeviceRef(const char* reference) = 0;

 protected:
  ~ICallBackPrintText() = default;
};

// {FAF0D437-12C4-4094-B58E-5AD893445A07}: by device reference, with the
// job's parameters (a "JobInfo" document; empty or nil: the default one).
class ICallBackPrintTextExt : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{FAF0D437-12C4-4094-B58E-5AD893445A07}");
  virtual int32_t PrintTextExt(const char* reference, const char* text, int32_t length, char* errorText,
                               int32_t errorSize, uint8_t flag, int32_t timeoutMs, const char* jobXml) = 0;

 protected:
  ~ICallBackPrintTextExt() = default;
};

// {B07FDE97-6A79-421E-9D76-ED408AFBDCCD}: the same with the failure's code.
class ICallBackPrintTextExt2 : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{B07FDE97-6A79-421E-9D76-ED408AFBDCCD}");
  virtual int32_t PrintTextExt2(const char* reference, const char* text, int32_t length, char* errorText,
                                int32_t errorSize, uint8_t flag, int32_t timeoutMs, const char* jobXml,
                                int32_t* errorCode) = 0;

 protected:
  ~ICallBackPrintTextExt2() = default;
};

// {5F7B45CE-FE42-446B-8163-9FBFDEB86F9B}: a device event record of
// kDeviceEventSize bytes, copied by the program.
constexpr int32_t kDeviceEventSize = 824;
class ICallBackDeviceEvent : public IQvUnknown {
 public:
  static constexpr QvGuid IID = QvGuid::Parse("{5F7B45CE-FE42-446B-8163-9FBFDEB86F9B}");
  virtual void DeviceEvent(IQvUnknown* caller, const void* record) = 0;

 protected:
  ~ICallBackDeviceEvent() = default;
};

// ---- enumerations (values from 0 in this order)
enum tInterfaceEventOption : int32_t {
  ioDishByGroup,
  ioModifierByGroup,
  ioConsumatorByGroup,
  ioDiscountByGroup,
  ioBonusByGroup,
  ioCurrencyByGroup,
  ioOrderTypeByGroup,
  ioChooseReserved1,
  ioChooseReserved2,
  ioChooseReserved3,
  ioChooseReserved4,
  ioChooseReserved5,
  ioChooseReserved6,  // 12: the library asks for timer calls
  ioDontShowCardInfo,
  ioReserved2,
  ioReserved3,
  ioReserved4,
  ioReserved5,
  ioReserved6,  // 18: the library answers card additional information
  ioReserved7,
  ioReserved8,
  ioReserved9,
  ioReserved10,
  ioReserved11,
  ioReserved12
};
// A set of options in 32 bits: bit n is option n.
using tInterfaceEventOptions = uint32_t;
constexpr tInterfaceEventOptions OptionBit(int32_t option) { return 1u << option; }
constexpr int32_t kTimerOption = 12;
constexpr int32_t kCardInfoOption = 18;

// TAuType, tBankTransactionType and tTransactionStatus are also types of the program
// (with the same values); a library sees them here, in a namespace of their
// own, so that program code may include both.
namespace intf {
enum TAuType : int32_t { atError, atAuto, atVoice, atTerminal, atErrorVoicePossible };
enum tBankTransactionType : int32_t { bttUnknown, bttPay, bttEncashment, bttTip, bttReserved, bttDiscount };
enum tTransactionStatus : int32_t {
  tsNoTransaction,
  tsCanceled,
  tsCreated,
  tsAuthorizing,
  tsAuthorized,
  tsConfirmed,
  tsVoided,
  tsDayClosed
};
}  // namespace intf

// ---- the library's entry points, looked up by name
// "QV7InterfaceClientEvents", "QV7InterfaceServerEvents".
typedef void (*TQV7InterfaceEvents)(int32_t instance, tInterfaceEventOptions* options);
// "GetQV7ClientInterface", "GetQV7ServerInterface": 0 on success; the
// protocol version is in and out. The interface comes counted once.
typedef int32_t (*TGetQV7ClientInterface)(int32_t* protocolVersion, iQV7InterfaceCallBack* callback, int32_t instance,
                                          iQV7ClientInterface** out);
typedef int32_t (*TGetQV7ServerInterface)(int32_t* protocolVersion, iQV7InterfaceCallBack* callback, int32_t instance,
                                          iQV7ServerInterface** out);

// Standard error codes of interface libraries.
constexpr int32_t kIntfVersionNotSupported = 3;
constexpr int32_t kIntfInitializationError = 8;
constexpr int32_t kIntfExternalServerError = 12;
constexpr int32_t kIntfUserError = 21;
constexpr int32_t kIntfRequiredModule = 25;
// The standard text of a code ("" for 0, 10 to 12, 21 to 23 and above 24).
const char* StandardInterfaceErrorText(int32_t code);

}  // namespace qv
