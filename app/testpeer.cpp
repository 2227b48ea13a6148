// qv_testpeer: a small station of the kernel protocol that plays the cash
// server in end-to-end tests. It answers a fixed set of functions, raises
// given coded errors, fires events to its subscribers, and prints every
// coded error it processes to stderr ("CODE <n> <text>"). Run it with
// --help for its switches and commands.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/netstream/netpersist.h"
#include "calc/calcinit.h"
#include "calc/calculator.h"
#include "catalogue/stations.h"
#include "catalogue/qv7load.h"
#include "devices/prtfuncs.h"
#include "devices/prtman.h"
#include "db/sqlite/dbinit.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"
#include "db/sqlite/sqlite3db.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "layoutscript/pdinterp.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "orders/cashstart.h"
#include "orders/cashstate.h"
#include "orders/checkrecs.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/orderrecs.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "printdoc/data/pddb.h"
#include "printdoc/layout/pdlayout.h"
#include "printdoc/orderbuild/orderbuild.h"
#include "printdoc/orderbuild/orderrecords.h"
#include "printdoc/orderds/qv7ds.h"
#include "printdoc/output/escape.h"
#include "printdoc/report/pdreport.h"
#include "printdoc/translate/pdtranslate.h"
#include "refs/init/refsinit.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "peerrefs.h"
#include "refs/values/refnos.h"
#include "shell/calcworld.h"
#include "shell/checkns.h"

namespace {

using namespace qv;

const char kHelp[] =
    "Usage: qv_testpeer --keyfile FILE [switches]\n"
    "A station of the kernel protocol that plays the cash server in end-to-end tests.\n"
    "\n"
    "  --name NAME             its station name (default CASH)\n"
    "  --listen HOST:PORT      where it listens (default 127.0.0.1:0, any free port)\n"
    "  --keyfile FILE          the installation's key (chmod 600; required)\n"
    "  --peer NAME=HOST:PORT   the address of another station (repeatable)\n"
    "  --rights STATION=R1,R2  rights a station holds for guarded functions, or * (repeatable)\n"
    "  --fire EVENT[=PAYLOAD]  fires the event once, as soon as a station subscribes to it (repeatable)\n"
    "  --lifetime SECONDS      ends after this long (default 60)\n"
    "  --call-timeout MS       how long \"call\" and \"rawcall\" wait for the answer (default 30000)\n"
    "  --version TEXT          the version its handshake answers (default 7.25.12.2003)\n"
    "  --clock-offset SECONDS  its handshake's clock: the local time moved by SECONDS (default 0)\n"
    "  --handshake-error CODE  its handshake raises this coded error\n"
    "  --station-config FILE   AGetStationConfig answers the file's bytes as the configuration\n"
    "  --os-type N             ... with that OS type (default 1)\n"
    "  --app-mask N            ... and that application-type mask (default 1)\n"
    "  --crc-mode N            ... and that CRC mode (default: none sent)\n"
    "  --workmods FILE         GetWorkModDescListVarRec answers the file's bytes\n"
    "  --workmod-data DIR      AGetWorkModFilePart serves module MODIDENT from DIR/MODIDENT\n"
    "  --params-xml FILE       AGetParamsXML answers the file's text\n"
    "  --xml-answer FILE       VarRecExecuteXML answers 0 and the file's text\n"
    "  --modi-rests FILE       VarRecGetAllModiRests answers the file's bytes (default: nothing)\n"
    "  --employee CODE=IDENT   RefFindEmployee answers IDENT for the card CODE (repeatable)\n"
    "  --shift-info V1,V2,...  VarRecGetShiftInfo answers these integers (default: none)\n"
    "  --http-port PORT        VarRecHTTPPort answers PORT, the port of its HTTP server (default: not served)\n"
    "  --card-info TEXT        RPCInterfaceCardAddInfo answers TEXT, \"|\" read as CR LF (default: nothing)\n"
    "  --fail FUNCTION=CODE[:N] the function raises coded error CODE (its first N calls only)\n"
    "  --hold FUNCTION[=MS]    the function answers only after MS milliseconds, or without MS\n"
    "                          not before the peer ends (repeatable; the functions of the cash server)\n"
    "  --print-event EVENT     prints every EVENT it receives (repeatable)\n"
    "  --help                  this text\n"
    "\n"
    "PAYLOAD is text, or 0x and hexadecimal digits for bytes (0x0000000001000000: two\n"
    "little-endian 32-bit values, 0 and 1).\n"
    "\n"
    "It prints \"READY <port>\" when it listens, \"FIRED <event> <subscribers>\" for every\n"
    "event it fires, and \"CODE <n> <text>\" on stderr for every coded error it processes.\n"
    "Commands on its standard input, one a line:\n"
    "  fire EVENT [PAYLOAD]    fires the event to its subscribers now\n"
    "  call STATION FUNCTION [ARG...]  calls a function of a station (integers or PAYLOADs);\n"
    "                          prints \"ANSWER FUNCTION <results>\" or \"FAILED FUNCTION <code>\"\n"
    "  call6 STATION FUNCTION [ARG...]  the same call of the function's kind-6 handler\n"
    "  rawcall STATION FUNCTION [PAYLOAD]  a plain call with the payload's bytes;\n"
    "                          prints \"ANSWER FUNCTION 0x<bytes>\" or \"FAILED FUNCTION <code>\"\n"
    "  snapshot STATION ID INDEX OFFSET FILE [BYTES]  fetches file INDEX of log snapshot ID of\n"
    "                          STATION by offsets from OFFSET to its end or until BYTES have come\n"
    "                          (LogMakeSnapshot) into FILE; prints\n"
    "                          \"SNAPSHOT <name> <size> <bytes> <calls> <largest answer>\" or\n"
    "                          \"FAILED LogMakeSnapshot <code>\"\n"
    "  abandon STATION FUNCTION [ARG...]  sends the call (connected first), waits 1 ms at most and\n"
    "                          ends at once with status 3, its answer unread (a station failing\n"
    "                          mid-call); prints \"ABANDONED FUNCTION\" first\n"
    "  job STATION DRIVER NUMBER TEXT  prints TEXT (the rest of the line, or a PAYLOAD) on printer\n"
    "                          NUMBER (from 0) of DRIVER on STATION as a cash station does: locks it\n"
    "                          for this peer (LockPrinterVR), sends the job (SendJobVR: waits until it is\n"
    "                          printed, unlocks after); prints \"JOB <state> [<the driver's status text>]\"\n"
    "                          (state Online, Busy, Offline or Failure) or \"FAILED <function> <code>\"\n"
    "  terminal STATION authorize DEVICE AMOUNT  a card payment of AMOUNT (minor units) on the\n"
    "                          bank terminal whose device item is DEVICE; then\n"
    "  terminal STATION confirm AMOUNT / terminal STATION void AMOUNT  confirm or void it;\n"
    "                          each prints \"TERMINAL <operation> status=<n> result=<value>\n"
    "                          first=<text> second=<text>\" (CR LF as |) or \"FAILED FUNCTION <code>\"\n"
    "  printlayout STATION DEVICE NUMBER REFDB MAKET JOBDATA  prints a text layout as a cash server\n"
    "                          does: renders layout MAKET of the reference database REFDB (a SQLite\n"
    "                          file) over the job data in the file JOBDATA with the print engine,\n"
    "                          locks printer DEVICE (NUMBER from 0) of STATION (LockPrinterVR), sends\n"
    "                          the device text with SendJobVR and unlocks it; the receipt is cut.\n"
    "                          Prints \"PRINTED MAKET <bytes sent>\" or \"FAILED <step> <code or text>\"\n"
    "  refvisit REFDB ORDERDIR   serve the visit of the order in ORDERDIR (visit.net, content.net)\n"
    "                          as the collection VISITS, on the catalogue of REFDB\n"
    "  printorder STATION DEVICE NUMBER REFDB MAKET ORDERDIR [--calc|--order|--session]  the same for the first\n"
    "                          receipt of the order in ORDERDIR (visit.net, content.net as a cash\n"
    "                          server sends them): the catalogue loaded from REFDB, the receipt's job\n"
    "                          data built from the order, then printed as printlayout prints; with\n"
    "                          --calc the order is calculated first, as a cash station STATION does,\n"
    "                          and the receipt printed is the one the calculation made; each award\n"
    "                          or penalty it gave first prints \"AWARD type=<n> operator=<n>\n"
    "                          amount=<hundredths> base=<hundredths>\"; with --order the layout's\n"
    "                          data is built from the whole order (every session and its lines),\n"
    "                          with --session from its first session\n"
    "  fiscal STATION DRIVER NUMBER TYPE SUM TEXT [LAYOUT]  locks the device, prints a fiscal\n"
    "                          document (RPCPrintAFiscDocument, TEXT as PAYLOAD, unlocked after);\n"
    "                          prints \"FISCAL Size=.. DocNumber=.. ... ExtID=.. Result=..\" or\n"
    "                          \"FAILED FUNCTION <code>\"\n"
    "  quit                    ends it\n"
    "It ends at the end of its standard input, on \"quit\", on a call of PeerQuit, or when\n"
    "its lifetime is over; with status 1 when a command failed (a FAILED line, an unknown\n"
    "command), else 0.\n"
    "\n"
    "Remote functions: PeerEcho (returns its arguments), PeerRaise (code, text), PeerFire\n"
    "(event, payload), PeerRaw (raw call: the bytes reversed), PeerGuarded (right 42),\n"
    "PeerAnswerUnderAFortyCharacterLongName!! (served as its first 31 characters), PeerQuit,\n"
    "RefCanLoadCollections (the station handshake: version, two empty values, the clock as a\n"
    "16-byte SYSTEMTIME; prints \"HANDSHAKE <version> <value>\"), DoOperation (raw call of eight\n"
    "32-bit values; prints \"DOOPERATION <v1> ... <v8>\"), RPCGenNextValueCycle (counter: its next\n"
    "value from 1; prints \"CALL RPCGenNextValueCycle <counter>\"); the work-module functions of the cash\n"
    "server (AGetStationConfig, GetWorkModDescListVarRec, AGetWorkModFilePart) answer from the files\n"
    "given, VarRecHTTPPort the port of --http-port. Every call of these prints \"CALL <function>\".\n"
    "What a printer server calls:\n"
    "AGetParamsXML (answers --params-xml), VarRecExecuteXML (answers --xml-answer),\n"
    "VarRecGetAllModiRests (answers --modi-rests; prints \"CALL VarRecGetAllModiRests <argument>\"),\n"
    "PrintJobVR, VarRecPrinterServerReady, VarRecDrawerLog, LogRegister and the plain\n"
    "LockPrinter, PrintJob, UnlockPrinter answer\n"
    "nothing and print \"CALL <function> <arguments>\" (each as text, or as PAYLOAD when\n"
    "not printable). The station dialogs VarRecShowMessageDialog (answers 1), InputDialogLocker\n"
    "(answers 1, \"peer input\", 1) and ShowProgressBar (answers nothing) print the same way.\n"
    "An event of --print-event prints \"EVENT <event> 0x<the bytes after its 44-byte header>\".\n"
    "\n"
    "Reference collections it holds as the cash server: RefGetCollection and RefReadRecord\n"
    "answer from them and print \"CALL RefGetCollection COLLECTION <client version> <caller>\n"
    "subscribe|once\" and \"CALL RefReadRecord COLLECTION IDENT\". Commands:\n"
    "  refitem COLLECTION IDENT CLASS [PROP=VALUE...]  sets the item (a new data version)\n"
    "  refdelete COLLECTION IDENT  removes it (a new data version)\n"
    "  refevent COLLECTION KIND IDENT  sends the change event of KIND (a number) about the\n"
    "                          item to the collection's subscribers\n"
    "each printing \"REFITEM\", \"REFDELETE\" or \"REFEVENT\" with the collection, the ident and\n"
    "the version (for refevent the subscribers).\n"
    "As a client station of a reference server:\n"
    "  refwrite STATION COLLECTION IDENT PROP=VALUE  reads the collection from STATION, changes\n"
    "                          the item's property and writes it through a network synchroniser\n"
    "                          (lock, write, commit by the server), then reads the item again;\n"
    "                          prints \"REFREAD COLLECTION <items> <version>\" and \"REFWRITE\n"
    "                          COLLECTION IDENT PROP=<the value read back>\" (\"FAILED refwrite\" and why)\n"
    "  refcommit STATION COLLECTION IDENT PROP=VALUE  the same with the write sent as the one action of\n"
    "                          a transaction (RefCommit); prints \"REFCOMMIT COLLECTION <actions> actions,\n"
    "                          version <the version the server answered>\" before the REFWRITE line\n";

// PAYLOAD of --fire and of the fire command; false when it is malformed.
bool ParsePayload(const std::string& text, std::string& bytes) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    bytes = text;
    return true;
  }
  std::string hex = text.substr(2);
  if (hex.size() % 2) return false;
  bytes.clear();
  bytes.reserve(hex.size() / 2);
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}

// EVENT[=PAYLOAD] or "EVENT PAYLOAD"; false when it is malformed.
bool ParseEvent(const std::string& text, char separator, int32_t& event, std::string& payload) {
  size_t sep = text.find(separator);
  std::string number = text.substr(0, sep);
  char* end = nullptr;
  long v = std::strtol(number.c_str(), &end, 10);
  if (number.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
  event = static_cast<int32_t>(v);
  payload.clear();
  return sep == std::string::npos || ParsePayload(text.substr(sep + 1), payload);
}

std::string Subscribers(int32_t event) {
  int32_t n = kestrix::GetEventClientNames(event, nullptr, 0);
  if (n <= 0) return {};
  std::string names(static_cast<size_t>(n) + 1, '\0');
  n = kestrix::GetEventClientNames(event, names.data(), static_cast<int32_t>(names.size()));
  names.resize(static_cast<size_t>(std::max(0, n)));
  while (!names.empty() && names.back() == '\0') names.pop_back();
  std::string list;
  for (char c : names) {
    if (c == '\r') continue;
    list += c == '\n' ? ',' : c;
  }
  return list;
}

void FireNow(int32_t event, const std::string& payload);

std::atomic<bool> gQuit{false};
// How long the commands "call" and "rawcall" wait for their answer.
int gCallTimeoutMs = 30000;
qv::platform::TMutex gOutLock;  // lock-only: one line at a time on stdout and stderr
// A command of the standard input failed (a "FAILED" line, an unknown
// command): the peer ends with status 1.
std::atomic<bool> gCommandFailed{false};

// One answer line of a command on stdout.
void PrintAnswer(const std::string& line) {
  if (line.rfind("FAILED ", 0) == 0) gCommandFailed = true;
  qv::platform::TLockGuard l(gOutLock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void PrintCodes(tNewErrorInfo& rec, bool&, void*, TOpenArray args) {
  std::string text = GetShortString(rec.Text);
  try {
    text = Format(text, args);
  } catch (...) {
    qv::RethrowIfTaskTerminate();
  }
  qv::platform::TLockGuard l(gOutLock);
  std::fprintf(stderr, "CODE %d %s\n", rec.Code, text.c_str());
  std::fflush(stderr);
}

void PeerEcho(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) { results = args; }

// (code, text): raises that coded error with the text.
void PeerRaise(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  int32_t code = static_cast<int32_t>(VarRecArrayInt64(args, 0, 5000));
  std::string text = VarRecArrayStr(args, 1, "failure");
  tErrorDescriptor d{.Code = code, .SkipOSError = true, .Text = "%s"};
  RaiseCodedError(d, {text});
}

// (event, payload): sends the event to every subscriber.
void PeerFire(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst&) {
  FireNow(static_cast<int32_t>(VarRecArrayInt64(args, 0, 0)), VarRecArrayStr(args, 1, ""));
}

void FireNow(int32_t event, const std::string& payload) {
  std::string block(kestrix::kEventHeaderSize, '\0');
  int32_t size = static_cast<int32_t>(block.size() + payload.size());
  std::memcpy(block.data(), &size, 4);
  std::memcpy(block.data() + kestrix::kEventNumberOffset, &event, 4);
  block += payload;
  std::string to = Subscribers(event);
  kestrix::AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), "", 0);
  qv::platform::TLockGuard l(gOutLock);
  std::printf("FIRED %d %s\n", event, to.empty() ? "-" : to.c_str());
  std::fflush(stdout);
}

// ---- answers held back: a cash server that is there but silent
// Filled from the command line before any call: function → milliseconds
// (-1: until the peer ends).
std::map<std::string, int> gHolds;
std::atomic<bool> gEnding{false};

// Holds the calling worker as asked for the function (it ends early when the peer ends).
void HoldIfAsked(const std::string& function) {
  auto it = gHolds.find(function);
  if (it == gHolds.end()) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, it->second));
  while (!gQuit && !gEnding && (it->second < 0 || std::chrono::steady_clock::now() < until))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string gVersion = "7.25.12.2003";
int gClockOffset = 0;
int32_t gHandshakeError = 0;

// The station handshake: (version, value) → (server version, "", "", SYSTEMTIME).
void PeerHandshake(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  {
    qv::platform::TLockGuard l(gOutLock);
    std::printf("HANDSHAKE %s %lld\n", VarRecArrayStr(args, 0, "").c_str(),
                static_cast<long long>(VarRecArrayInt64(args, 1, 0)));
    std::fflush(stdout);
  }
  HoldIfAsked("RefCanLoadCollections");
  if (gHandshakeError) {
    tErrorDescriptor d{.Code = gHandshakeError, .SkipOSError = true, .Text = "%s"};
    RaiseCodedError(d, {std::string("handshake refused")});
  }
  timespec now{};
  timespec_get(&now, TIME_UTC);
  time_t t = now.tv_sec + gClockOffset;
  std::tm tm{};
  localtime_r(&t, &tm);
  const uint16_t fields[8] = {uint16_t(tm.tm_year + 1900), uint16_t(tm.tm_mon + 1), uint16_t(tm.tm_wday),
                              uint16_t(tm.tm_mday),        uint16_t(tm.tm_hour),    uint16_t(tm.tm_min),
                              uint16_t(tm.tm_sec),         uint16_t(now.tv_nsec / 1000000)};
  std::string st(16, '\0');
  for (int i = 0; i < 8; ++i) {
    st[2 * i] = static_cast<char>(fields[i] & 0xFF);
    st[2 * i + 1] = static_cast<char>(fields[i] >> 8);
  }
  results = TArrayOfConst{gVersion, std::string(), std::string(), st};
}

// The cash server's operation: eight little-endian 32-bit values.
void PeerDoOperation(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  std::string line = "DOOPERATION";
  for (size_t i = 0; i + 4 <= in.size() && i < 32; i += 4) {
    int32_t v = 0;
    std::memcpy(&v, in.data() + i, 4);
    line += " " + std::to_string(v);
  }
  out.clear();
  {
    qv::platform::TLockGuard l(gOutLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  HoldIfAsked("DoOperation");
}

void PeerLongName(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) { results = TArrayOfConst{"long-name-ok"}; }
void PeerQuit(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) { gQuit = true; }
void PeerRaw(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) { out.assign(in.rbegin(), in.rend()); }

// ---- the cash server's work-module functions
// The settings are read from the command line before any call; the failures
// to inject are counted down by the calls.
qv::platform::TMutex gWorkModsLock;
struct TWorkMods {
  std::string StationConfigFile;
  int32_t OSType = 1;
  int32_t AppMask = 1;
  bool SendCRCMode = false;
  int64_t CRCMode = 0;
  std::string ListFile;
  std::string DataFolder;
  struct TFail {
    int32_t Code = 0;
    int Left = -1;  // -1: every call
  };
  std::map<std::string, TFail> Fails GUARDED_BY(gWorkModsLock);
} gWorkMods;

std::string WholeFile(const std::string& path) {
  std::string bytes;
  int h = platform::OpenFile(path, platform::ofRead);
  if (h < 0) return bytes;
  char buf[65536];
  for (int64_t n; (n = platform::ReadFile(h, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
  platform::CloseFile(h);
  return bytes;
}

// The code of the failure set for the function (--fail) that this call
// takes, else 0.
int32_t TakeFailure(const std::string& function) {
  qv::platform::TLockGuard l(gWorkModsLock);
  auto it = gWorkMods.Fails.find(function);
  if (it == gWorkMods.Fails.end() || it->second.Left == 0) return 0;
  if (it->second.Left > 0) --it->second.Left;
  return it->second.Code;
}

void RaiseFailure(const std::string& function, int32_t code) {
  if (code == 0) return;
  tErrorDescriptor d{.Code = code, .SkipOSError = true, .Text = "%s"};
  RaiseCodedError(d, {function + " refused"});
}

// Prints the call and raises the failure set for the function, if any.
void WorkModCall(const std::string& function) {
  const int32_t code = TakeFailure(function);
  {
    qv::platform::TLockGuard l(gOutLock);
    std::printf("CALL %s\n", function.c_str());
    std::fflush(stdout);
  }
  HoldIfAsked(function);
  RaiseFailure(function, code);
}

void AGetStationConfig(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  WorkModCall("AGetStationConfig");
  std::string text = gWorkMods.StationConfigFile.empty() ? std::string() : WholeFile(gWorkMods.StationConfigFile);
  if (gWorkMods.SendCRCMode)
    results = TArrayOfConst{text, gWorkMods.OSType, gWorkMods.AppMask, static_cast<long long>(gWorkMods.CRCMode)};
  else
    results = TArrayOfConst{text, gWorkMods.OSType, gWorkMods.AppMask};
}

void GetWorkModDescListVarRec(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  WorkModCall("GetWorkModDescListVarRec");
  results = TArrayOfConst{gWorkMods.ListFile.empty() ? std::string() : WholeFile(gWorkMods.ListFile)};
}

// (file name, module ident, offset, part size): the part and the bytes still to come.
void AGetWorkModFilePart(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  WorkModCall("AGetWorkModFilePart");
  int64_t ident = VarRecArrayInt64(args, 1, 0);
  int64_t offset = std::max<int64_t>(0, VarRecArrayInt64(args, 2, 0));
  int64_t size = std::max<int64_t>(0, VarRecArrayInt64(args, 3, 0));
  std::string data = WholeFile(gWorkMods.DataFolder + "/" + std::to_string(ident));
  std::string part = offset < int64_t(data.size()) ? data.substr(size_t(offset), size_t(size)) : std::string();
  int64_t rest = std::max<int64_t>(0, int64_t(data.size()) - offset - int64_t(part.size()));
  results = TArrayOfConst{part, static_cast<int32_t>(rest)};
}

// ---- the functions a printer server calls on the cash server
constexpr char kPrinterServerDialog[] = "VarRecShowMessageDialog";
constexpr char kInputDialogLocker[] = "InputDialogLocker";
// Each prints "CALL <function> <arguments>" (texts as they are when
// printable, else as PAYLOAD) and answers nothing, except "AGetParamsXML",
// which answers the text of --params-xml.
std::string gParamsXmlFile;

// One tagged value as text: Booleans "True"/"False", numbers in decimal.
std::string ValueText(const TVarRec& v) {
  if (v.VType == vtBoolean) return v.VBoolean ? "True" : "False";
  if (v.VType == vtInteger || v.VType == vtInt64) return std::to_string(VarRecToInt64(v));
  return VarRecToStr(v);
}

std::string ArgText(const std::string& v) {
  bool printable = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7f; });
  if (printable) return v;
  std::string out = "0x";
  for (unsigned char c : v) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  return out;
}

void PrintCall(const std::string& function, const std::string& arguments) {
  qv::platform::TLockGuard l(gOutLock);
  std::printf("CALL %s%s\n", function.c_str(), arguments.c_str());
  std::fflush(stdout);
}

template <const char* Name>
void PrintedVarRec(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += " " + ArgText(ValueText(args[i]));
  PrintCall(Name, line);
  HoldIfAsked(Name);
  results = TArrayOfConst{};
}

template <const char* Name>
void PrintedRaw(const kestrix::TCallContext&, std::string_view in, std::string& out) {
  PrintCall(Name, in.empty() ? std::string() : " " + ArgText(std::string(in)));
  HoldIfAsked(Name);
  out.clear();
}

// The XML API of the cash server: (version, request, initial output,
// context) -> (0, the text of --xml-answer); the call is printed.
std::string gXmlAnswerFile;
constexpr char kExecuteXml[] = "VarRecExecuteXML";

void VarRecExecuteXML(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  PrintedVarRec<kExecuteXml>(ctx, args, results);
  results = TArrayOfConst{0, gXmlAnswerFile.empty() ? std::string() : WholeFile(gXmlAnswerFile)};
}

void AGetParamsXML(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += " " + ArgText(ValueText(args[i]));
  PrintCall("AGetParamsXML", line);
  results = TArrayOfConst{gParamsXmlFile.empty() ? std::string() : WholeFile(gParamsXmlFile)};
}

// ---- the cash server's modifier stop list (--modi-rests): the file's
// bytes, the list in the order model's text form.
std::string gModiRestsFile;

void VarRecGetAllModiRests(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) line += " " + ArgText(ValueText(args[i]));
  PrintCall("VarRecGetAllModiRests", line);
  results = TArrayOfConst{gModiRestsFile.empty() ? std::string() : WholeFile(gModiRestsFile)};
}

// ---- the reference server's employee search
// Card code -> employee ident (--employee); any other code is not found.
std::map<std::string, int32_t> gEmployees;

// (card code): the ident of the employee with that card; an unknown code
// raises. The code is a secret of its holder: only its length is printed.
void RefFindEmployee(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  const std::string code = VarRecArrayStr(args, 0, "");
  PrintCall("RefFindEmployee", " length=" + std::to_string(code.size()));
  auto it = gEmployees.find(code);
  if (it == gEmployees.end()) {
    tErrorDescriptor d{.Code = 4114, .SkipOSError = true, .Text = "%s"};
    RaiseCodedError(d, {std::string("Employee not found")});
  }
  results = TArrayOfConst{it->second};
}

// ---- the shift the cash server reports (--shift-info): integers, 64-bit
// where a value needs it.
std::vector<int64_t> gShiftInfo;

void VarRecGetShiftInfo(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  WorkModCall("VarRecGetShiftInfo");
  results = TArrayOfConst{};
  for (int64_t v : gShiftInfo) {
    TArrayOfConst one = v >= INT32_MIN && v <= INT32_MAX ? TArrayOfConst{int32_t(v)} : TArrayOfConst{v};
    results.Append(one[0]);
  }
}

// ---- the port of the cash server's HTTP server (--http-port), where its
// stations find the replication service; without it the function is not served.
std::optional<int32_t> gHttpPort;

void VarRecHTTPPort(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  WorkModCall("VarRecHTTPPort");
  results = TArrayOfConst{*gHttpPort};
}

// The cash server's cyclic counters: (counter) -> the counter's next value,
// from 1 on, one sequence per counter. --fail refuses calls as for the others.
qv::platform::TMutex gCountersLock;  // lock-only
std::map<int32_t, int64_t> gCounters GUARDED_BY(gCountersLock);

void RPCGenNextValueCycle(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  const int32_t counter = static_cast<int32_t>(VarRecArrayInt64(args, 0, 0));
  const int32_t code = TakeFailure("RPCGenNextValueCycle");
  PrintCall("RPCGenNextValueCycle", " " + std::to_string(counter));
  RaiseFailure("RPCGenNextValueCycle", code);
  int64_t value = 0;
  {
    qv::platform::TLockGuard l(gCountersLock);
    value = ++gCounters[counter];
  }
  results = TArrayOfConst{static_cast<int32_t>(value)};
}

// The card additional information the cash server answers (--card-info);
// without it the answer is empty. The call is printed with its arguments.
constexpr char kCardAddInfo[] = "RPCInterfaceCardAddInfo";
std::optional<std::string> gCardInfo;

void RPCInterfaceCardAddInfo(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  const int32_t code = TakeFailure(kCardAddInfo);
  PrintedVarRec<kCardAddInfo>(ctx, args, results);
  RaiseFailure(kCardAddInfo, code);
  if (gCardInfo) results.Append(VarRecAnsiString(&*gCardInfo));
}

// The notices to waiters that scripts send; printed with their arguments.
constexpr char kWaiterNotify[] = "RPCWaiterNotifyMessage";

// The station dialogs a printer server asks the cash server to show.
constexpr char kShowProgressBar[] = "ShowProgressBar";
void ShowMessageDialog(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  PrintedVarRec<kPrinterServerDialog>(ctx, args, results);
  results = TArrayOfConst{1};
}
void InputDialogLocker(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  PrintedVarRec<kInputDialogLocker>(ctx, args, results);
  results = TArrayOfConst{1, "peer input", 1};
}

// An event it listens to: "EVENT <event> 0x<bytes after the header>".
void PrintEvent(const uint8_t* block, size_t size) {
  int32_t event = 0;
  if (size >= 40) std::memcpy(&event, block + 36, 4);
  std::string out = "EVENT " + std::to_string(event) + " 0x";
  for (size_t i = 44; i < size; ++i) {
    out += "0123456789abcdef"[block[i] >> 4];
    out += "0123456789abcdef"[block[i] & 15];
  }
  qv::platform::TLockGuard l(gOutLock);
  std::printf("%s\n", out.c_str());
  std::fflush(stdout);
}

constexpr char kPrintJobVR[] = "PrintJobVR";
constexpr char kPrinterServerReady[] = "VarRecPrinterServerReady";
constexpr char kDrawerLog[] = "VarRecDrawerLog";
constexpr char kLogRegister[] = "LogRegister";
constexpr char kLockPrinter[] = "LockPrinter";
constexpr char kPrintJob[] = "PrintJob";
constexpr char kUnlockPrinter[] = "UnlockPrinter";

// The command "rawcall STATION FUNCTION [PAYLOAD]": a plain call with the
// payload's bytes; prints "ANSWER FUNCTION <bytes as PAYLOAD>" or "FAILED
// FUNCTION <code>".
void RawCallStation(const std::string& line) {
  std::stringstream ss(line);
  std::string station, function, word, bytes;
  ss >> station >> function >> word;
  if (!word.empty() && !ParsePayload(word, bytes)) bytes = word;
  std::string out;
  bool ok = kestrix::RPCExecCDecl(nullptr, station, function, gCallTimeoutMs, bytes, out);
  std::string text = (ok ? "ANSWER " : "FAILED ") + function;
  if (ok) {
    text += " 0x";
    for (unsigned char c : out) {
      text += "0123456789abcdef"[c >> 4];
      text += "0123456789abcdef"[c & 15];
    }
  } else {
    text += " " + std::to_string(ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : 0);
  }
  PrintAnswer(text);
}

// The command "call STATION FUNCTION [ARG...]": a tagged-value call with
// the arguments as integers (all digits) or texts (PAYLOAD form); prints
// "ANSWER FUNCTION <results>" with each result as text (as 0x and
// hexadecimal digits when not printable), or "FAILED FUNCTION
// <code>" with the last code of the error chain. "call6" calls the
// function's kind-6 handler the same way.
// The rest of a command's words as a call's arguments: integers (all
// digits) or texts (PAYLOAD form).
TArrayOfConst CallArguments(std::stringstream& ss) {
  TArrayOfConst args;
  for (std::string word; ss >> word;) {
    if (!word.empty() && word.find_first_not_of("-0123456789") == std::string::npos) {
      TConstArg a(static_cast<int32_t>(std::atoi(word.c_str())));
      args.Append(a.Rec());
      continue;
    }
    std::string bytes;
    if (!ParsePayload(word, bytes)) bytes = word;
    TConstArg a(bytes);
    args.Append(a.Rec());
  }
  return args;
}

// The last code of the calling thread's error chain (0: none).
int32_t LastChainCode() { return ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : 0; }

void CallStation(const std::string& line, bool kind6 = false) {
  std::stringstream ss(line);
  std::string station, function;
  ss >> station >> function;
  const TArrayOfConst args = CallArguments(ss);
  TArrayOfConst results;
  bool ok = kind6 ? kestrix::RPCExecKind6(station, function, args, results, gCallTimeoutMs)
                  : kestrix::RPCExecWArgsVarRec(nullptr, station, function, args, results, gCallTimeoutMs, nullptr);
  std::string out = (ok ? "ANSWER " : "FAILED ") + function;
  if (ok) {
    for (size_t i = 0; i < results.size(); ++i) {
      std::string v = ValueText(results[i]);
      bool printable = std::all_of(v.begin(), v.end(), [](char c) { return c > ' ' && c < 0x7f; });
      if (printable) {
        out += " " + v;
        continue;
      }
      out += " 0x";  // as PAYLOAD
      for (unsigned char c : v) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
      }
    }
  } else {
    out += " " + std::to_string(LastChainCode());
  }
  PrintAnswer(out);
}

// The command "snapshot STATION ID INDEX OFFSET FILE [BYTES]": fetches file
// INDEX of the station's log snapshot ID as a monitoring server does, by
// offsets from OFFSET to its end or until BYTES have come (each call at the
// offset the answers before reached), and writes the bytes to FILE; prints
// "SNAPSHOT <file name> <size> <bytes> <calls> <largest answer's bytes>" or
// "FAILED LogMakeSnapshot <code>".
void FetchSnapshot(const std::string& line) {
  std::stringstream ss(line);
  std::string station, id, file;
  int32_t index = 0;
  long long offset = 0, limit = -1;
  ss >> station >> id >> index >> offset >> file;
  if (!(ss >> limit)) limit = -1;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string name;
  int64_t size = 0, fetched = 0, largest = 0, calls = 0;
  for (;;) {
    int64_t at = offset + fetched;
    std::string noModule;
    TArrayOfConst results;
    ++calls;
    if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "LogMakeSnapshot",
                                     TArrayOfConst{id, noModule, index, static_cast<long long>(at)}, results,
                                     gCallTimeoutMs, nullptr) ||
        results.size() < 4) {
      PrintAnswer("FAILED LogMakeSnapshot " + std::to_string(LastChainCode()));
      return;
    }
    name = VarRecToStr(results[1]);
    size = VarRecToInt64(results[3]);
    std::string data = VarRecToStr(results[2]);
    largest = std::max<int64_t>(largest, static_cast<int64_t>(data.size()));
    if (limit >= 0 && fetched + static_cast<int64_t>(data.size()) > limit)
      data.resize(static_cast<size_t>(limit - fetched));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    fetched += static_cast<int64_t>(data.size());
    if (data.empty() || offset + fetched >= size || (limit >= 0 && fetched >= limit)) break;
  }
  out.close();
  if (!out) {
    PrintAnswer("FAILED LogMakeSnapshot cannot write " + file);
    return;
  }
  PrintAnswer("SNAPSHOT " + ArgText(name) + " " + std::to_string(size) + " " + std::to_string(fetched) + " " +
              std::to_string(calls) + " " + std::to_string(largest));
}

// The command "abandon STATION FUNCTION [ARG...]": a station that fails in
// the middle of a call. Connected first, it sends the call, waits a
// millisecond at most and ends at once, its answer unread, with no goodbye;
// prints "ABANDONED FUNCTION" before it ends.
void AbandonCall(const std::string& line) {
  std::stringstream ss(line);
  std::string station, function;
  ss >> station >> function;
  const TArrayOfConst args = CallArguments(ss);
  if (!kestrix::RPCPing(station)) {
    PrintAnswer("FAILED " + function + " " + std::to_string(LastChainCode()));
    return;
  }
  TArrayOfConst results;
  kestrix::RPCExecWArgsVarRec(nullptr, station, function, args, results, 1, nullptr);
  PrintAnswer("ABANDONED " + function);
  std::_Exit(3);
}

// The card payment of the command "terminal": the transaction record as the
// printer server answered it last.
std::string gTransaction;

// A terminal's text on one line: CR LF and LF become "|".
std::string OneLine(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? '|' : text[i];
  }
  return out;
}

// The command "terminal STATION OPERATION ...": a card payment on a bank
// terminal of the station, its record kept between the commands:
//   authorize DEVICE AMOUNT (a new payment), confirm AMOUNT, void AMOUNT.
// Prints "TERMINAL <operation> status=<n> result=<value> first=<text>
// second=<text>" or "FAILED <function> <code>".
void TerminalCommand(const std::string& line) {
  std::stringstream ss(line);
  std::string station, operation;
  long long device = 0, amount = 0;
  ss >> station >> operation;
  if (operation == "authorize") ss >> device;
  ss >> amount;
  TArrayOfConst args;
  std::string function;
  if (operation == "authorize") {
    function = "TerminalAuthorize";
    args = TArrayOfConst{0, static_cast<int32_t>(device), amount, std::string(), std::string(), amount, false};
  } else if (operation == "confirm" || operation == "void") {
    function = operation == "confirm" ? "TerminalConfirm" : "TerminalRollback";
    args = TArrayOfConst{amount, gTransaction, amount, false};
  } else {
    gCommandFailed = true;
    qv::platform::TLockGuard l(gOutLock);
    std::fprintf(stderr, "unknown terminal operation: %s (see --help)\n", operation.c_str());
    std::fflush(stderr);
    return;
  }
  TArrayOfConst results;
  bool ok = kestrix::RPCExecWArgsVarRec(nullptr, station, function, args, results, 30000, nullptr);
  std::string out;
  if (!ok || results.size() < 3) {
    out = "FAILED " + function + " " +
          std::to_string(ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : 0);
  } else {
    gTransaction = VarRecToStr(results[0]);
    size_t first = operation == "authorize" ? 2 : 1;
    uint8_t status = gTransaction.size() > 1103 ? static_cast<uint8_t>(gTransaction[1103]) : 0;
    out = "TERMINAL " + operation + " status=" + std::to_string(status) +
          " result=" + (operation == "authorize" ? std::to_string(VarRecToInt64(results[1])) : std::string("0")) +
          " first=" + OneLine(VarRecToStr(results[first])) + " second=" + OneLine(VarRecToStr(results[first + 1]));
  }
  PrintAnswer(out);
}

// ---- printing a stored text layout, as a cash server does

// The layout's stored body ("MAKET" of the table MAKETS); false with a reason.
bool ReadLayout(const std::string& file, int32_t maket, std::string& body, std::string& error) {
  try {
    TSQLite3Database db(PlainSQLite());
    db.OpenV2(file, SQLITE_OPEN_READONLY);
    auto st = db.Prepare("SELECT MAKET FROM MAKETS WHERE SIFR = ?1");
    st->BindInt(1, maket);
    if (st->Step() != SQLITE_ROW) {
      error = "no layout " + std::to_string(maket) + " in " + file;
      return false;
    }
    const char* bytes = static_cast<const char*>(st->ColumnBlob(0));
    body.assign(bytes ? bytes : "", bytes ? static_cast<size_t>(st->ColumnBytes(0)) : 0);
    return true;
  } catch (const Exception& e) {
    error = e.Message();
    return false;
  }
}

// The device text of the layout over the job data; false with a reason.
bool RenderLayout(const std::string& body, const std::string& jobData, std::string& text, std::string& error) {
  try {
    printdoc::TPDDataSource source;
    source.LoadFromString(jobData);
    printdoc::TPDReport report;
    printdoc::LoadLayout(report, body);
    report.SetDataSource(&source);
    report.Printer()->FAutoCut = true;
    text = printdoc::PrintDeviceText(report);
    return true;
  } catch (const Exception& e) {
    error = e.Message();
    return false;
  }
}

void PrintLayoutAnswer(const std::string& line) { PrintAnswer(line); }

std::string CallFailure(const std::string& step) {
  return "FAILED " + step + " " + std::to_string(ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : 0);
}

// Prints text on a printer of a station as a cash server does; empty, with
// the driver's status record in status, or "FAILED <step> ...".
std::string PrintOnDevice(const std::string& station, const std::string& lockedBy, const std::string& device,
                          int32_t number, const std::string& text, std::string& status);
void SendToPrinter(const std::string& station, const std::string& device, int32_t number, const std::string& text,
                   int32_t maket);

// The command "printlayout STATION DEVICE NUMBER REFDB MAKET JOBDATA".
void PrintLayout(const std::string& line) {
  std::stringstream ss(line);
  std::string station, device, refDb, jobFile;
  int32_t number = -1, maket = 0;
  ss >> station >> device >> number >> refDb >> maket >> jobFile;
  if (jobFile.empty() || number < 0) {
    PrintLayoutAnswer("FAILED printlayout usage: printlayout STATION DEVICE NUMBER REFDB MAKET JOBDATA");
    return;
  }
  std::string body, error, text;
  if (!ReadLayout(refDb, maket, body, error)) return PrintLayoutAnswer("FAILED layout " + error);
  std::ifstream in(jobFile, std::ios::binary);
  if (!in) return PrintLayoutAnswer("FAILED jobdata cannot read " + jobFile);
  std::stringstream jobData;
  jobData << in.rdbuf();
  if (!RenderLayout(body, jobData.str(), text, error)) return PrintLayoutAnswer("FAILED render " + error);

  SendToPrinter(station, device, number, text, maket);
}

// The printer is the caller's while it prints: locked, the job sent, and
// unlocked by the job (flag 1) once it is printed (flag 2: wait).
std::string PrintOnDevice(const std::string& station, const std::string& lockedBy, const std::string& device,
                          int32_t number, const std::string& text, std::string& status) {
  TArrayOfConst results;
  TArrayOfConst args{device, number, lockedBy, 10000, 2064};
  if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "LockPrinterVR", args, results, 30000, nullptr))
    return CallFailure("LockPrinterVR");
  if (results.size() < 2 || ValueText(results[1]) != "True") return "FAILED LockPrinterVR not locked";
  TArrayOfConst send{device, number, text, 3};
  results = TArrayOfConst{};
  if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "SendJobVR", send, results, 60000, nullptr))
    return CallFailure("SendJobVR");
  status = results.empty() ? std::string() : VarRecToStr(results[0]);
  return {};
}

void SendToPrinter(const std::string& station, const std::string& device, int32_t number, const std::string& text,
                   int32_t maket) {
  std::string status;
  const std::string failure = PrintOnDevice(station, "qv_testpeer", device, number, text, status);
  PrintLayoutAnswer(!failure.empty() ? failure : "PRINTED " + std::to_string(maket) + " " + std::to_string(text.size()));
}

// The command "job STATION DRIVER NUMBER TEXT": TEXT (the rest of the line,
// or a PAYLOAD) printed on a printer of the station as a cash station sends
// a job; prints "JOB <state> [<the driver's status text>]" or "FAILED
// <function> <code>".
std::string gPeerName;

void SendJob(const std::string& line) {
  std::stringstream ss(line);
  std::string station, driver;
  int32_t number = -1;
  ss >> station >> driver >> number;
  std::string text;
  std::getline(ss >> std::ws, text);
  std::string bytes;
  if (number < 0 || text.empty()) return PrintAnswer("FAILED job usage: job STATION DRIVER NUMBER TEXT");
  if (!ParsePayload(text, bytes)) bytes = text;
  std::string record;
  const std::string failure = PrintOnDevice(station, gPeerName, driver, number, bytes, record);
  if (!failure.empty()) return PrintAnswer(failure);
  TQvDrvStatus status;
  StrToSizedRecord(record, &status, QV_DRV_STATUS_SIZE);
  status.Text[sizeof status.Text - 1] = 0;
  const std::string said = OneLine(status.Text);
  PrintAnswer("JOB " + StatusStateText(status) + (said.empty() ? "" : " " + said));
}

// ---- printing an order's receipt, as a cash server does

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The reference data of the station's restaurant: the catalogue loaded once
// from the reference database (a SQLite file), the order model, the usage
// rules and the order data sources started as the program starts them.
bool LoadCatalogueOnce(const std::string& refDb, std::string& error) {
  static std::string loadedFrom;
  if (!loadedFrom.empty()) {
    if (loadedFrom == refDb) return true;
    error = "the catalogue is loaded from " + loadedFrom;
    return false;
  }
  if (!StartCalculationWorld(refDb, error)) return false;
  try {
    printdoc::InitOrderDataSources();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  loadedFrom = refDb;
  return true;
}

// The order calculated as the cash station does before it prints: the
// station's cash state works on the order, whose visit it holds for editing,
// in the shift this peer (the cash server) keeps. Answers the receipt.
// The station of that network name becomes this process's own, and its
// cash state the current one; nil with error when there is none.
TCashState* BecomeStation(const std::string& stationName, std::string& error) {
  TCashStation* station = FindStationByNetName(stationName, 0);
  if (!station) {
    error = "no station " + stationName;
    return nullptr;
  }
  SetCurrentStation(station);
  SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, station->GetMainParentIdent(), false)));
  SetCurrentCashStation(station);
  TCashState* state = GetCurrentCashState();
  if (!state) error = "no cash state of " + stationName;
  return state;
}

tPrintCheckItem* CalculateOrder(const std::string& stationName, TOrder* order, TOrderSessions& content,
                                std::string& error) {
  TCashState* state = BecomeStation(stationName, error);
  if (!state) return nullptr;
  const int32_t today = int32_t(qv::platform::Clock().Now());
  state->ApplyShiftInfo(TArrayOfConst{1, today, 0, order->iBasicCurrency, order->iNationalCurrency, 1, 1});
  state->SetEmployeeID(order->MainWaiter);
  TVisit* visit = order->GetVisit();
  state->SetCurrentOrder(order->GetIdent(), visit ? visit->GetIdent() : 0);
  if (visit) visit->SetEditing(true);
  struct TDone {
    TCashState* State;
    TVisit* Visit;
    ~TDone() {
      if (Visit) Visit->SetEditing(false);
      State->SetCurrentOrder(0, 0);
    }
  } done{state, visit};
  TIntfPtr<IOrderCalculator> calculator = CreateOrderCalculator(order, state);
  return calculator->CalcOrder(&content, state, nullptr, 0);
}

// The job data of the first receipt of the order kept in ORDERDIR as a cash
// server sends it ("visit.net": the visit with its order, "content.net": the
// order's sessions), built with the order data sources; with calc, of the
// receipt its calculation makes.
// The visit of the order kept in ORDERDIR, read into this server's visits
// (replacing one of the same ident); nil with error when it cannot be.
TVisit* LoadOrderVisit(const std::string& orderDir, std::string& contentText, std::string& error) {
  const std::string visitText = ReadWhole(orderDir + "/visit.net");
  contentText = ReadWhole(orderDir + "/content.net");
  if (visitText.empty() || contentText.empty()) {
    error = "no order in " + orderDir;
    return nullptr;
  }
  auto* visits = dynamic_cast<TSortCollection*>(FindReferenceByNumber(kRefVisits));
  if (!visits) {
    error = "no visits collection";
    return nullptr;
  }
  // The visit's stream does not carry its ident; the content's key does.
  int32_t visitIdent = 0;
  {
    TOrderSessions keys;
    NetStringToObject(&keys, contentText);
    visitIdent = keys.Visit;
  }
  if (TIdentItem* old = visits->FindByIdent(visitIdent)) visits->FreeAt(visits->IndexOf(old));
  auto* visit = static_cast<TVisit*>(visits->AddNew(visitIdent));
  NetStringToObject(visit, visitText);
  return visit;
}

// What printorder builds the layout's data from: the first receipt, the
// receipt the calculation makes, the whole order (its sessions), its first
// session, or a card read on the station while the order is at hand.
enum class TOrderPrintSource { Receipt, Calculated, Order, Session, Card };

bool BuildReceiptJobData(const std::string& orderDir, const std::string& station, TOrderPrintSource from,
                         std::string& jobData, std::string& error) {
  const bool calc = from == TOrderPrintSource::Calculated;
  std::string contentText;
  TVisit* visit = LoadOrderVisit(orderDir, contentText, error);
  if (!visit) return false;
  TOrder* order = visit->GetOrder(0);
  if (!order) {
    error = "the visit has no order";
    return false;
  }
  TOrderSessions content;
  content.SetOrder(order);
  content.LoadFromText(contentText);
  if (from == TOrderPrintSource::Card) {
    TCashState* state = BecomeStation(station, error);
    if (!state) return false;
    TOrderSessionsView view(&content);
    state->SetTempSessions(&view);
    struct TDone {
      TCashState* State;
      ~TDone() { State->SetTempSessions(nullptr); }
    } done{state};
    TCardInfoObj card;
    card.CardCode = "CARD";
    std::unique_ptr<printdoc::Tqv7PDDataSource> source = printdoc::NewReceiptDataSource();
    printdoc::BuildFrom(*source, &card);
    jobData = source->SaveToString();
    return true;
  }
  if (from == TOrderPrintSource::Order || from == TOrderPrintSource::Session) {
    TObject* object = &content;
    if (from == TOrderPrintSource::Session) {
      if (content.GetCount() == 0) {
        error = "the order has no session";
        return false;
      }
      object = content.GetSession(0);
    }
    std::unique_ptr<printdoc::Tqv7PDDataSource> source = printdoc::NewReceiptDataSource();
    printdoc::BuildFrom(*source, object);
    jobData = source->SaveToString();
    return true;
  }
  tPrintCheckItem* receipt = nullptr;
  if (calc) {
    if (!(receipt = CalculateOrder(station, order, content, error))) return false;
    TCheckItemList* awards = receipt->GetAwardsPenalties();
    for (int32_t i = 0; i < awards->GetCount(); ++i)
      if (auto* award = dynamic_cast<TAwardsPenaltiesItem*>(awards->GetItem(i)))
        PrintAnswer("AWARD type=" + std::to_string(award->GetTypeID()) + " operator=" +
                    std::to_string(award->Operator) + " amount=" + std::to_string(award->Amount.value) +
                    " base=" + std::to_string(award->FactorValue.value));
  }
  for (int32_t i = 0; i < content.GetLineCount() && !receipt; ++i)
    receipt = dynamic_cast<tPrintCheckItem*>(content.GetLine(i));
  if (!receipt) {
    error = "the order has no receipt";
    return false;
  }
  std::unique_ptr<printdoc::Tqv7PDDataSource> source = printdoc::NewReceiptDataSource();
  printdoc::BuildFrom(*source, receipt);
  jobData = source->SaveToString();
  return true;
}

// The command "refvisit REFDB ORDERDIR": the visit of the order kept in
// ORDERDIR becomes this server's collection of visits, which stations read
// and subscribe to; prints "REFVISIT <visit> <order>" or "FAILED refvisit ...".
void ServeOrderVisit(const std::string& line) {
  std::stringstream ss(line);
  std::string refDb, orderDir, error, contentText;
  ss >> refDb >> orderDir;
  if (orderDir.empty()) return PrintAnswer("FAILED refvisit usage: refvisit REFDB ORDERDIR");
  if (!LoadCatalogueOnce(refDb, error)) return PrintAnswer("FAILED refvisit catalogue " + error);
  try {
    TVisit* visit = LoadOrderVisit(orderDir, contentText, error);
    if (!visit) return PrintAnswer("FAILED refvisit " + error);
    TOrder* order = visit->GetOrder(0);
    peer::SetCollectionData("VISITS", ObjectToNetString(FindReferenceByNumber(kRefVisits)));
    PrintAnswer("REFVISIT " + std::to_string(visit->GetIdent()) + " " + std::to_string(order ? order->GetIdent() : 0));
  } catch (const std::exception& e) {
    PrintAnswer(std::string("FAILED refvisit ") + e.what());
  }
}

// The command "printorder STATION DEVICE NUMBER REFDB MAKET ORDERDIR [--calc|--order|--session|--card]".
void PrintOrder(const std::string& line) {
  std::stringstream ss(line);
  std::string station, device, refDb, orderDir, option;
  int32_t number = -1, maket = 0;
  ss >> station >> device >> number >> refDb >> maket >> orderDir >> option;
  TOrderPrintSource from = TOrderPrintSource::Receipt;
  if (option == "--calc") from = TOrderPrintSource::Calculated;
  else if (option == "--order") from = TOrderPrintSource::Order;
  else if (option == "--session") from = TOrderPrintSource::Session;
  else if (option == "--card") from = TOrderPrintSource::Card;
  else if (!option.empty()) number = -1;
  if (orderDir.empty() || number < 0) {
    PrintLayoutAnswer(
        "FAILED printorder usage: printorder STATION DEVICE NUMBER REFDB MAKET ORDERDIR "
        "[--calc|--order|--session|--card]");
    return;
  }
  std::string body, error, jobData, text;
  if (!ReadLayout(refDb, maket, body, error)) return PrintLayoutAnswer("FAILED layout " + error);
  if (!LoadCatalogueOnce(refDb, error)) return PrintLayoutAnswer("FAILED catalogue " + error);
  try {
    if (!BuildReceiptJobData(orderDir, station, from, jobData, error))
      return PrintLayoutAnswer("FAILED order " + error);
  } catch (const std::exception& e) {
    return PrintLayoutAnswer(std::string("FAILED order ") + e.what());
  }
  if (!RenderLayout(body, jobData, text, error)) return PrintLayoutAnswer("FAILED render " + error);
  SendToPrinter(station, device, number, text, maket);
}

// The command "fiscal STATION DRIVER NUMBER TYPE SUM TEXT [LAYOUT]": locks
// the device for "POS1" ("LockPrinterVR"), prints a fiscal document of that
// type with the sum as its parameter and TEXT (PAYLOAD form) as its main
// text ("RPCPrintAFiscDocument", unlocking afterwards) and prints "FISCAL
// Size=.. DocNumber=.. CheckNumber=.. Shift=.. ShiftOpen=.. Sales=.. Flags=..
// Extra=.. ExtID=.. Result=<result text>", or "FAILED <function> <code>".
void FiscalDocument(const std::string& line) {
  std::stringstream ss(line);
  std::string station, driver, text, bytes;
  int32_t number = 0, type = 0, sum = 0, layout = 0;
  ss >> station >> driver >> number >> type >> sum >> text >> layout;
  if (!ParsePayload(text, bytes)) bytes = text;
  auto failed = [](const char* function) {
    PrintAnswer(FormatText("FAILED %s %d", function, ErrorsInStack() > 0 ? ErrorInStackPos(ErrorsInStack() - 1) : 0));
  };
  TArrayOfConst lockArgs{driver, number, "POS1", 10000, 2064}, lockResults;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "LockPrinterVR", lockArgs, lockResults, 30000, nullptr) ||
      lockResults.size() < 2 || !VarRecToBool(lockResults[1])) {
    failed("LockPrinterVR");
    return;
  }
  // The document information record: station ident 0, the layout.
  std::string info(33, '\0');
  std::memcpy(&info[20], &layout, 4);
  TArrayOfConst args{0, driver, number, sum, type, bytes, std::string(), true, info}, results;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, station, "RPCPrintAFiscDocument", args, results, 30000, nullptr) ||
      results.size() < 2) {
    failed("RPCPrintAFiscDocument");
    std::string raw(1, static_cast<char>(driver.size()));
    raw += driver;
    raw.append(reinterpret_cast<const char*>(&number), 4);
    std::string out;
    kestrix::RPCExecCDecl(nullptr, station, "UnlockAPrinter", 30000, raw, out);
    return;
  }
  const std::string record = ValueText(results[0]);
  auto at = [&](size_t offset, auto value) {
    if (record.size() >= offset + sizeof value) std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
  };
  const size_t idLength = record.size() > 16 ? static_cast<uint8_t>(record[16]) : 0;
  const std::string id = record.size() >= 17 + idLength ? record.substr(17, idLength) : std::string();
  qv::platform::TLockGuard l(gOutLock);
  std::printf("FISCAL Size=%d DocNumber=%d CheckNumber=%d Shift=%d ShiftOpen=%d Sales=%lld Flags=%u Extra=%d "
              "ExtID=%s Result=%s\n",
              at(0, int32_t(0)), at(4, int32_t(0)), at(8, int32_t(0)), at(12, int32_t(0)), int(at(272, uint8_t(0))),
              static_cast<long long>(at(273, int64_t(0))), at(281, uint32_t(0)), at(285, int32_t(0)), id.c_str(),
              ValueText(results[1]).c_str());
  std::fflush(stdout);
}

template <class THandler>
void Register(const char* name, THandler handler, int32_t right = 0) {
  modvane::ProcessRegistry().RegisterServerFunction(name, handler, {right, 0, 0xFFFC, 100});
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: no clean-up of OpenSSL at exit while a connection's
  // thread may still be ending.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  kestrix::TKestrixOptions o;
  o.Name = gPeerName = "CASH";
  o.Listen = "127.0.0.1:0";
  int lifetime = 60;
  std::string keyFile;
  std::vector<std::pair<int32_t, std::string>> fireOnSubscribe;
  std::vector<int32_t> printEvents;
  for (int i = 1; i < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--help" || k == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "switch %s needs a value (see --help)\n", k.c_str());
      return 2;
    }
    std::string v = argv[i + 1];
    size_t eq = v.find('=');
    std::string left = eq == std::string::npos ? v : v.substr(0, eq);
    for (char& c : left) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string right = eq == std::string::npos ? "" : v.substr(eq + 1);
    if (k == "--name") o.Name = gPeerName = v;
    else if (k == "--listen") o.Listen = v;
    else if (k == "--keyfile") keyFile = v;
    else if (k == "--lifetime") lifetime = std::max(1, std::atoi(v.c_str()));
    else if (k == "--call-timeout") gCallTimeoutMs = std::max(1, std::atoi(v.c_str()));
    else if (k == "--peer") o.Peers[left] = right;
    else if (k == "--version") gVersion = v;
    else if (k == "--clock-offset") gClockOffset = std::atoi(v.c_str());
    else if (k == "--handshake-error") gHandshakeError = std::atoi(v.c_str());
    else if (k == "--fire") {
      int32_t event = 0;
      std::string payload;
      if (!ParseEvent(v, '=', event, payload)) {
        std::fprintf(stderr, "bad event %s (EVENT[=PAYLOAD], see --help)\n", v.c_str());
        return 2;
      }
      fireOnSubscribe.emplace_back(event, payload);
    }
    else if (k == "--station-config") gWorkMods.StationConfigFile = v;
    else if (k == "--os-type") gWorkMods.OSType = std::atoi(v.c_str());
    else if (k == "--app-mask") gWorkMods.AppMask = std::atoi(v.c_str());
    else if (k == "--crc-mode") gWorkMods.SendCRCMode = true, gWorkMods.CRCMode = std::atoll(v.c_str());
    else if (k == "--workmods") gWorkMods.ListFile = v;
    else if (k == "--workmod-data") gWorkMods.DataFolder = v;
    else if (k == "--params-xml") gParamsXmlFile = v;
    else if (k == "--xml-answer") gXmlAnswerFile = v;
    else if (k == "--modi-rests") gModiRestsFile = v;
    else if (k == "--employee") gEmployees[v.substr(0, v.find('='))] = std::atoi(right.c_str());
    else if (k == "--print-event") printEvents.push_back(std::atoi(v.c_str()));
    else if (k == "--card-info") {
      gCardInfo = v;
      for (size_t p = 0; (p = gCardInfo->find('|', p)) != std::string::npos;) gCardInfo->replace(p, 1, "\r\n");
    }
    else if (k == "--shift-info") {
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) gShiftInfo.push_back(std::atoll(item.c_str()));
    }
    else if (k == "--http-port") gHttpPort = std::atoi(v.c_str());
    else if (k == "--fail") {
      if (eq == std::string::npos) {
        std::fprintf(stderr, "bad failure %s (FUNCTION=CODE[:N], see --help)\n", v.c_str());
        return 2;
      }
      TWorkMods::TFail f;
      f.Code = std::atoi(right.c_str());
      size_t colon = right.find(':');
      if (colon != std::string::npos) f.Left = std::atoi(right.c_str() + colon + 1);
      qv::platform::TLockGuard l(gWorkModsLock);
      gWorkMods.Fails[v.substr(0, eq)] = f;
    }
    else if (k == "--hold") {
      gHolds[v.substr(0, eq)] = eq == std::string::npos ? -1 : std::max(0, std::atoi(right.c_str()));
    }
    else if (k == "--rights") {
      std::stringstream ss(right);
      std::string item;
      while (std::getline(ss, item, ',')) o.Rights[left].insert(item);
    } else {
      std::fprintf(stderr, "unknown switch %s (see --help)\n", k.c_str());
      return 2;
    }
  }
  if (keyFile.empty()) {
    std::fprintf(stderr, "the switch --keyfile FILE is required: the installation's key (see --help)\n");
    return 2;
  }
  SetErrorObserver(&PrintCodes);
  // The escape codes of layouts: the table beside the program, as the
  // printer server reads it.
  {
    std::string exe = platform::ExecutablePath();
    printdoc::LoadEscapeTable(exe.substr(0, exe.find_last_of('/') + 1));
  }
  // Layouts run their band filters and object scripts as the printer
  // server's do.
  printdoc::InitTranslateModule();
  printdoc::InitPDInterpModule();
  std::string error;
  if (!kestrix::ReadKeyFile(keyFile, o.Key, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Register("PeerEcho", &PeerEcho);
  Register("PeerRaise", &PeerRaise);
  Register("PeerFire", &PeerFire);
  Register("PeerQuit", &PeerQuit);
  Register("PeerGuarded", &PeerEcho, 42);
  Register("PeerAnswerUnderAFortyCharacterLongName!!", &PeerLongName);
  Register("PeerRaw", &PeerRaw);
  Register("RefCanLoadCollections", &PeerHandshake);
  Register("DoOperation", &PeerDoOperation);
  Register("AGetStationConfig", &AGetStationConfig);
  Register("GetWorkModDescListVarRec", &GetWorkModDescListVarRec);
  Register("AGetWorkModFilePart", &AGetWorkModFilePart);
  Register("AGetParamsXML", &AGetParamsXML);
  Register(kExecuteXml, &VarRecExecuteXML);
  Register("RefFindEmployee", &RefFindEmployee);
  Register("VarRecGetShiftInfo", &VarRecGetShiftInfo);
  Register("VarRecGetAllModiRests", &VarRecGetAllModiRests);
  if (gHttpPort) Register("VarRecHTTPPort", &VarRecHTTPPort);
  Register("RPCGenNextValueCycle", &RPCGenNextValueCycle);
  Register(kCardAddInfo, &RPCInterfaceCardAddInfo);
  Register(kWaiterNotify, &PrintedVarRec<kWaiterNotify>);
  Register(kPrintJobVR, &PrintedVarRec<kPrintJobVR>);
  Register(kPrinterServerReady, &PrintedVarRec<kPrinterServerReady>);
  Register(kDrawerLog, &PrintedVarRec<kDrawerLog>);
  Register(kLogRegister, &PrintedVarRec<kLogRegister>);
  Register(kLockPrinter, &PrintedRaw<kLockPrinter>);
  Register(kPrintJob, &PrintedRaw<kPrintJob>);
  Register(kUnlockPrinter, &PrintedRaw<kUnlockPrinter>);
  Register(kPrinterServerDialog, &ShowMessageDialog);
  Register(kInputDialogLocker, &InputDialogLocker);
  Register(kShowProgressBar, &PrintedVarRec<kShowProgressBar>);
  peer::RegisterReferenceFunctions([](const std::string& line) {
    qv::platform::TLockGuard l(gOutLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  // Items cross the kernel as objects.
  kestrix::SetReadWritePersistentProcs(nullptr, &NetReadPersistent, &NetWritePersistent, nullptr, nullptr, nullptr);
  if (!kestrix::RPCInitWithOptions(o)) {
    std::fprintf(stderr, "cannot start: %s\n", LastErrorMessage().c_str());
    return 1;
  }
  for (int32_t event : printEvents) {
    uint32_t handle = 0;
    kestrix::ListenEvent(event, "", handle, &printEvents, &PrintEvent);
  }
  std::printf("READY %u\n", kestrix::ProcessNode()->ListenPort());
  std::fflush(stdout);

  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
  std::string input;
  bool inputOpen = true;
  while (!gQuit && inputOpen && std::chrono::steady_clock::now() < end) {
    for (auto it = fireOnSubscribe.begin(); it != fireOnSubscribe.end();) {
      if (Subscribers(it->first).empty()) {
        ++it;
        continue;
      }
      FireNow(it->first, it->second);
      it = fireOnSubscribe.erase(it);
    }
    if (platform::WaitReadable(platform::kStdIn, 50) <= 0) continue;
    char buf[65536];
    int64_t n = platform::ReadFile(platform::kStdIn, buf, sizeof buf);
    if (n <= 0) break;
    // A long line (a job of megabytes as a PAYLOAD) is looked through once.
    size_t from = input.size();
    input.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = input.find('\n', from)) != std::string::npos; from = 0) {
      std::string line = input.substr(0, nl);
      input.erase(0, nl + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      int32_t event = 0;
      std::string payload;
      if (line.empty()) continue;
      if (line == "quit") {
        inputOpen = false;
        break;
      }
      if (line.rfind("fire ", 0) == 0 && ParseEvent(line.substr(5), ' ', event, payload)) {
        FireNow(event, payload);
        continue;
      }
      if (line.rfind("call ", 0) == 0) {
        CallStation(line.substr(5));
        continue;
      }
      if (line.rfind("call6 ", 0) == 0) {
        CallStation(line.substr(6), true);
        continue;
      }
      if (line.rfind("snapshot ", 0) == 0) {
        FetchSnapshot(line.substr(9));
        continue;
      }
      if (line.rfind("abandon ", 0) == 0) {
        AbandonCall(line.substr(8));
        continue;
      }
      if (line.rfind("terminal ", 0) == 0) {
        TerminalCommand(line.substr(9));
        continue;
      }
      if (line.rfind("fiscal ", 0) == 0) {
        FiscalDocument(line.substr(7));
        continue;
      }
      if (line.rfind("rawcall ", 0) == 0) {
        RawCallStation(line.substr(8));
        continue;
      }
      if (line.rfind("job ", 0) == 0) {
        SendJob(line.substr(4));
        continue;
      }
      if (line.rfind("printlayout ", 0) == 0) {
        PrintLayout(line.substr(12));
        continue;
      }
      if (line.rfind("printorder ", 0) == 0) {
        PrintOrder(line.substr(11));
        continue;
      }
      if (line.rfind("refvisit ", 0) == 0) {
        ServeOrderVisit(line.substr(9));
        continue;
      }
      if (peer::ReferenceCommand(line)) continue;
      gCommandFailed = true;
      qv::platform::TLockGuard l(gOutLock);
      std::fprintf(stderr, "unknown command: %s (see --help)\n", line.c_str());
      std::fflush(stderr);
    }
  }
  // Held answers end now, so that the kernel's workers can.
  gEnding = true;
  kestrix::RPCFinalize();
  return gCommandFailed ? 1 : 0;
}
