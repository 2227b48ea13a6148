// libBankTerm.so: a simulated bank terminal (device class 2130) for demos and
// tests. It answers every card entry and the XML protocol; nothing leaves the
// process. docs/drivers.md ("The bank-terminal simulator") describes the
// amount rule, the XML requests and the journal.
//
// The card entries work on the transaction record alone (an XML-started
// driver gets the device handle 0), so one library serves any number of
// terminals. The simulator keeps its own bytes of the record at offsets 0
// (amount, int64), 8 (authorisation code, int32) and 12 (transaction number,
// int32); the program's fields (65, 843, 1103, 1104) are as the program
// documents them. Texts handed back stay until the next call on the same
// thread (card entries) or device (XML calls).
//
// Built without QV_BANKTERM_WITH_EX and QV_BANKTERM_WITH_XML it is the older
// kind of terminal: the plain card entries only, started by "InitDevice".
#include <dlfcn.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "devices/drvabi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kStatus = 1103;
constexpr size_t kNeedAsk = 65;

enum : uint8_t {
  kNone = 0,
  kVoided = 1,
  kDeclined = 2,
  kAuthorizing = 3,
  kAuthorized = 4,
  kConfirmed = 5,
  kReversed = 6,
  kVoidPending = 7,
};

std::mutex gLock;
std::atomic<int32_t> gNumber{0};        // the device the journal is named by
std::atomic<int32_t> gNextCode{100000};  // authorisation codes
std::atomic<int32_t> gNextTransaction{1};
int64_t gShiftTotal = 0;                 // under gLock
int32_t gShiftCount = 0;                 // under gLock

// Texts handed back: per thread for the card entries (bounded, and plain
// buffers so that the library can be unloaded), per device for XML answers
// (the program never overlaps the calls of one device).
constexpr size_t kTextSize = 1024;
thread_local char tText1[kTextSize], tText2[kTextSize];

int64_t GetI64(const uint8_t* r, size_t at) {
  int64_t v;
  std::memcpy(&v, r + at, 8);
  return v;
}
int32_t GetI32(const uint8_t* r, size_t at) {
  int32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}
void PutI64(uint8_t* r, size_t at, int64_t v) { std::memcpy(r + at, &v, 8); }
void PutI32(uint8_t* r, size_t at, int32_t v) { std::memcpy(r + at, &v, 4); }

std::string Money(int64_t minor) {
  char b[48];
  std::snprintf(b, sizeof b, "%s%" PRId64 ".%02" PRId64, minor < 0 ? "-" : "", (minor < 0 ? -minor : minor) / 100,
                (minor < 0 ? -minor : minor) % 100);
  return b;
}

// The journal: "<library file without extension>_<number>.log" beside the
// library, one line per operation.
void Journal(const std::string& line) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Journal), &info) || !info.dli_fname) return;
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  path += "_" + std::to_string(gNumber.load()) + ".log";
  std::lock_guard<std::mutex> l(gLock);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Answer(const std::string& message, const std::string& slip, const char** text1, int32_t* length1,
            const char** text2, int32_t* length2) {
  size_t n1 = std::min(message.size(), kTextSize - 1), n2 = std::min(slip.size(), kTextSize - 1);
  std::memcpy(tText1, message.data(), n1);
  tText1[n1] = 0;
  std::memcpy(tText2, slip.data(), n2);
  tText2[n2] = 0;
  if (text1) *text1 = tText1;
  if (length1) *length1 = static_cast<int32_t>(n1);
  if (text2) *text2 = tText2;
  if (length2) *length2 = static_cast<int32_t>(n2);
}

std::string Slip(const char* operation, const uint8_t* r) {
  char code[16];
  std::snprintf(code, sizeof code, "%06d", GetI32(r, 8));
  return std::string("BANK TERMINAL\r\n") + operation + " " + Money(GetI64(r, 0)) + "\r\nCODE " + code +
         "\r\nTRANSACTION " + std::to_string(GetI32(r, 12));
}

// The amount rule of an authorisation (amount A in minor units).
void DoAuthorize(int64_t amount, uint8_t* r, int64_t* result, std::string& message, std::string& slip) {
  PutI64(r, 0, amount);
  r[kNeedAsk] = 0;
  int64_t cents = amount % 100;
  if (amount <= 0) {
    r[kStatus] = kDeclined;
    message = "Wrong amount";
  } else if (cents == 51) {
    r[kStatus] = kDeclined;
    message = "Declined: insufficient funds";
  } else if (cents == 52) {
    r[kStatus] = kAuthorizing;
    message = "No answer from the bank";
  } else {
    r[kStatus] = kAuthorized;
    if (cents == 53) r[kNeedAsk] = 1;
    PutI32(r, 8, gNextCode++);
    PutI32(r, 12, gNextTransaction++);
    message = "Approved";
  }
  if (result) *result = r[kStatus] == kAuthorized ? GetI32(r, 8) : 0;
  slip = r[kStatus] == kAuthorized ? Slip("PAYMENT", r) : std::string();
  Journal("AUTHORIZE amount=" + std::to_string(amount) + " status=" + std::to_string(r[kStatus]) + " " + message);
}

void DoConfirm(int64_t amount, uint8_t* r, std::string& message, std::string& slip) {
  if (r[kStatus] != kAuthorized) {
    message = "Nothing to confirm";
  } else if (amount % 100 == 54) {
    message = "Confirmation refused";
  } else {
    r[kStatus] = kConfirmed;
    message = "Confirmed";
    std::lock_guard<std::mutex> l(gLock);
    gShiftTotal += GetI64(r, 0);
    ++gShiftCount;
  }
  slip = r[kStatus] == kConfirmed ? Slip("CONFIRMED", r) : std::string();
  Journal("CONFIRM amount=" + std::to_string(amount) + " status=" + std::to_string(r[kStatus]) + " " + message);
}

void DoVoid(int64_t amount, uint8_t* r, std::string& message, std::string& slip) {
  uint8_t s = r[kStatus];
  if (s != kAuthorized && s != kConfirmed && s != kVoidPending) {
    message = "Nothing to void";
  } else if (amount % 100 == 55 && s != kVoidPending) {
    r[kStatus] = kVoidPending;
    message = "Void refused, try again";
  } else {
    if (s == kConfirmed || (s == kVoidPending && GetI32(r, 16) == kConfirmed)) {
      std::lock_guard<std::mutex> l(gLock);
      gShiftTotal -= GetI64(r, 0);
      --gShiftCount;
    }
    r[kStatus] = kReversed;
    message = "Voided";
  }
  if (r[kStatus] == kVoidPending && s != kVoidPending) PutI32(r, 16, s);
  slip = r[kStatus] == kReversed ? Slip("VOID", r) : std::string();
  Journal("VOID amount=" + std::to_string(amount) + " status=" + std::to_string(r[kStatus]) + " " + message);
}

#ifdef QV_BANKTERM_WITH_XML
bool gInitialised[64] = {};  // XML sessions by device number, under gLock
std::string gAnswers[64];

std::string Xml(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

std::string ErrorAnswer(int code, const std::string& text) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("RESULT");
  root.append_attribute("hardErrorCode") = code;
  root.append_attribute("errorText") = text.c_str();
  return Xml(root);
}

// A document of lines for "PRINTUNFISCAL".
std::string Report(const char* title, bool close) {
  std::lock_guard<std::mutex> l(gLock);
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("RESULT");
  pugi::xml_node document = root.append_child("PRINTUNFISCAL").append_child("DOCUMENT");
  document.append_child("LINE").text() = title;
  document.append_child("LINE").text() = ("PAYMENTS " + std::to_string(gShiftCount)).c_str();
  document.append_child("LINE").text() = ("TOTAL " + Money(gShiftTotal)).c_str();
  if (close) {
    gShiftCount = 0;
    gShiftTotal = 0;
  }
  return Xml(root);
}

std::string XmlCall(int32_t number, const char* request) {
  pugi::xml_document doc;
  if (!request || !doc.load_string(request) || !doc.document_element()) return ErrorAnswer(3, "request is no XML");
  pugi::xml_node root = doc.document_element();
  const std::string name = root.name();
  const size_t slot = static_cast<size_t>(number) % (sizeof gInitialised / sizeof gInitialised[0]);
  if (name == "AUTHINIT") {
    gNumber = number;
    // The answer as the device's parameters (the cash server's) configure it.
    pugi::xml_node params = root.first_child();
    while (params && params.type() != pugi::node_element) params = params.next_sibling();
    pugi::xml_document answer;
    pugi::xml_node out = answer.append_child("AUTHINIT");
    for (const char* attr : {"hardErrorCode", "softErrorCode", "errorText"})
      if (pugi::xml_attribute a = params.attribute(attr)) out.append_attribute(attr) = a.value();
    for (const char* child : {"OPTIONS", "MENU", "Logs"})
      if (pugi::xml_node c = params.child(child)) out.append_copy(c);
    bool failed = params.attribute("hardErrorCode").as_llong(0) != 0 || params.attribute("softErrorCode").as_llong(0) != 0;
    {
      std::lock_guard<std::mutex> l(gLock);
      gInitialised[slot] = !failed;
    }
    Journal(std::string("AUTHINIT ") + (failed ? "failed" : "done"));
    return Xml(out);
  }
  if (name == "AUTHDONE") {
    {
      std::lock_guard<std::mutex> l(gLock);
      gInitialised[slot] = false;
    }
    Journal("AUTHDONE");
    return "<AUTHDONE/>";
  }
  {
    std::lock_guard<std::mutex> l(gLock);
    if (!gInitialised[slot]) return ErrorAnswer(1, "terminal not initialised");
  }
  Journal("XML " + name);
  if (name == "REPORT") return Report("SHIFT REPORT", false);
  if (name == "CLOSESHIFT") return Report("SHIFT CLOSED", true);
  return ErrorAnswer(2, "unknown request " + name);
}

#endif

}  // namespace

EXPORT int64_t InitDevice(int32_t number, int64_t) {
  gNumber = number;
  return number + 1;
}

EXPORT void GetStatus(int64_t, TQvDrvStatus* status) {
  if (!status || status->Size < 8) return;
  status->Offline = 0;
  status->Busy = 0;
  if (status->Size >= 16 + 24) std::snprintf(status->Text, 24, "Bank terminal ready");
}

EXPORT void Done(int64_t) {}

EXPORT void TerminalAuthorize(int64_t, const char*, int32_t, int64_t amountA, uint8_t* record, int64_t,
                              int32_t, int64_t* result, const char** text, int32_t* textLength) {
  std::string message, slip;
  DoAuthorize(amountA, record, result, message, slip);
  Answer(message, "", text, textLength, nullptr, nullptr);
}

EXPORT void TerminalConfirm(int64_t, uint8_t* record, const char** text, int64_t amountA, int64_t,
                            int32_t* textLength) {
  std::string message, slip;
  DoConfirm(amountA, record, message, slip);
  Answer(message, "", text, textLength, nullptr, nullptr);
}

// After printing the same as at once.
EXPORT void TerminalAfterPrintConfirm(int64_t handle, uint8_t* record, const char** text, int64_t amountA,
                                      int64_t amountB, int32_t* textLength) {
  TerminalConfirm(handle, record, text, amountA, amountB, textLength);
}

EXPORT void TerminalVoid(int64_t, uint8_t* record, const char** text, int64_t amountA, int64_t,
                         int32_t* textLength) {
  std::string message, slip;
  DoVoid(amountA, record, message, slip);
  Answer(message, "", text, textLength, nullptr, nullptr);
}

EXPORT void TerminalAfterPrintVoid(int64_t handle, uint8_t* record, const char** text, int64_t amountA,
                                   int64_t amountB, int32_t* textLength) {
  TerminalVoid(handle, record, text, amountA, amountB, textLength);
}

EXPORT void TerminalAbort(int64_t, uint8_t* record, const char** text, int64_t amountA, int64_t,
                          int32_t* textLength) {
  if (record[kStatus] == kNone || record[kStatus] == kAuthorizing) record[kStatus] = kNone;
  Journal("ABORT amount=" + std::to_string(amountA));
  Answer("Aborted", "", text, textLength, nullptr, nullptr);
}

EXPORT void TerminalCloseShift(int64_t, const char** text, int32_t* textLength) {
  std::string line;
  {
    std::lock_guard<std::mutex> l(gLock);
    line = "Shift closed: " + std::to_string(gShiftCount) + " payments, total " + Money(gShiftTotal);
    gShiftCount = 0;
    gShiftTotal = 0;
  }
  Journal("CLOSESHIFT");
  Answer(line, "", text, textLength, nullptr, nullptr);
}

#ifdef QV_BANKTERM_WITH_EX
// The Ex entries answer a short message (the first text) and the slip (the
// second text); their pairs come in the order drvabi.h gives.
EXPORT void TerminalAuthorizeEx(int64_t, const char*, int32_t, int64_t amountA, uint8_t* record, int64_t, int32_t,
                                int64_t* result, const char** text, int32_t* textLength, const char** text2,
                                int32_t* text2Length) {
  std::string message, slip;
  DoAuthorize(amountA, record, result, message, slip);
  Answer(message, slip, text2, text2Length, text, textLength);
}

EXPORT void TerminalConfirmEx(int64_t, uint8_t* record, const char** text2, int64_t amountA, int64_t,
                              int32_t* text2Length, const char** text1, int32_t* text1Length) {
  std::string message, slip;
  DoConfirm(amountA, record, message, slip);
  Answer(message, slip, text1, text1Length, text2, text2Length);
}

EXPORT void TerminalVoidEx(int64_t, uint8_t* record, const char** text2, int64_t amountA, int64_t,
                           int32_t* text2Length, const char** text1, int32_t* text1Length) {
  std::string message, slip;
  DoVoid(amountA, record, message, slip);
  Answer(message, slip, text1, text1Length, text2, text2Length);
}
#endif

#ifdef QV_BANKTERM_WITH_XML
EXPORT void TerminalXMLCall(int32_t number, const char* request, const char** answer) {
  std::string& kept = gAnswers[static_cast<size_t>(number) % (sizeof gAnswers / sizeof gAnswers[0])];
  try {
    kept = XmlCall(number, request);
  } catch (...) {  // catch-all: no throw
    kept = "<RESULT hardErrorCode=\"4\" errorText=\"out of memory\"/>";
  }
  if (answer) *answer = kept.c_str();
}

EXPORT void TerminalXMLAbort(int64_t, const char* text) { Journal(std::string("XMLABORT ") + (text ? text : "")); }
#endif
