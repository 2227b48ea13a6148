/*
 * Holds the settings and headers of the scripts' HTTP object and turns each Get, Head or Post into
 * a request. Run has BuildRequestXML copy the state into an XML text under the lock, then hands
 * that text to ExecuteHTTPRequestXML with the lock released, so a slow transfer does not block
 * other users of the object. THTTPNameSpace makes the class and its variable known to the script
 * engine in two matching halves, one for compiling and one for running.
 */
#include "script/httpobj.h"

#include <pugixml.hpp>

#include <sstream>

#include "script/httpfuncs.h"

namespace qv {

// Adds without looking for an earlier header of the same name, so duplicates are kept and written
// in the order of the calls. They stay for later requests until ClearHeaders.
void TQVHTTP::AddHeader(const std::string& name, const std::string& value) {
  platform::TLockGuard g(FLock);
  FHeaders.emplace_back(name, value);
}

void TQVHTTP::ClearHeaders() {
  platform::TLockGuard g(FLock);
  FHeaders.clear();
}

// The three calls differ only in the method name and the post text. On success they answer 200,
// not the 0 of the script function HttpGet.
int32_t TQVHTTP::Get(const std::string& url, std::string& resultText) { return Run("GET", url, {}, resultText); }
int32_t TQVHTTP::Head(const std::string& url, std::string& resultText) { return Run("HEAD", url, {}, resultText); }
int32_t TQVHTTP::Post(const std::string& url, const std::string& postText, std::string& resultText) {
  return Run("POST", url, postText, resultText);
}

// Reads the thread's error, not a state of this object, so it also shows the error of a preceding
// HttpGet or HttpPost on the same thread.
std::string TQVHTTP::GetLastError() const { return LastHttpError().substr(0, 10239); }

std::string TQVHTTP::BuildRequestXML(const std::string& method, const std::string& url,
                                     const std::string& postText) const {
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  doc.append_child("xml");
  pugi::xml_node http = doc.append_child("HTTP");
  {
    // One lock spans all the reads, so a description never mixes values from before and after a
    // single change. pugixml copies each text on assignment, so nothing points into the fields
    // once the lock is released.
    platform::TLockGuard g(FLock);
    http.append_attribute("method") = method.c_str();
    http.append_attribute("url") = url.c_str();
    http.append_attribute("proxyurl") = FProxyURL.c_str();
    http.append_attribute("allowcookies") = FAllowCookies ? "true" : "false";
    http.append_attribute("handleredirects") = FHandleRedirects ? "true" : "false";
    http.append_attribute("useoldopenssl") = FUseOldOpenSSL ? "true" : "false";
    // Written even when it is -1, which ReadRequest treats just like a missing attribute.
    http.append_attribute("connecttimeout") = FConnectTimeout;
    http.append_attribute("readtimeout") = FReadTimeout;
    http.append_attribute("maxauthretries") = FMaxAuthRetries;
    http.append_attribute("redirectmaximum") = FRedirectMaximum;
    // An omitted attribute reads back as an empty text, so leaving it out loses nothing; a
    // "username" or "password" header can then supply the value.
    if (!FUserName.empty()) http.append_attribute("username") = FUserName.c_str();
    if (!FPassword.empty()) http.append_attribute("password") = FPassword.c_str();
    if (!FContentType.empty()) http.append_attribute("contenttype") = FContentType.c_str();
    if (!FCharset.empty()) http.append_attribute("charset") = FCharset.c_str();
    for (const auto& [name, value] : FHeaders) {
      pugi::xml_node h = http.append_child("header");
      h.append_attribute("name") = name.c_str();
      // The name goes into an attribute and the value into the element's text, which is where
      // ReadRequest looks for them; pugixml escapes special characters on saving.
      h.text() = value.c_str();
    }
  }
  if (!postText.empty()) http.append_child("posttext").text() = postText.c_str();
  std::ostringstream out;
  // Raw format adds no indentation or line breaks to the document.
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// Answers -2 when the description could not be built, leaving `resultText` alone; otherwise the
// status of ExecuteHTTPRequestXML. After a failed request `resultText` becomes empty.
int32_t TQVHTTP::Run(const std::string& method, const std::string& url, const std::string& postText,
                     std::string& resultText) {
  std::string description;
  try {
    description = BuildRequestXML(method, url, postText);
  } catch (const std::exception& e) {
    SetLastHttpError(e.what());
    return -2;
  }
  std::string body;
  int32_t status = ExecuteHTTPRequestXML(description, body);
  // The script's text is the process's 8-bit text: the body's bytes as sent.
  resultText = std::move(body);
  return status;
}

// ---------------------------------------------------------------------------

namespace {

// The casts are unchecked, so this may be used only in methods registered for TQVHTTP.
TQVHTTP& Self(script::TNativeCall& c) { return *static_cast<TQVHTTP*>(static_cast<TObject*>(c.Self)); }

// These declarations must agree with RuntimeImport in name and parameter order, because the
// handlers there fetch their arguments by index.
const char* const kMethods[] = {
    "procedure AddHeader(const AHeader, AValue: string);",
    "procedure ClearHeaders;",
    "function Get(const AURL: string; var ResultText: string): Integer;",
    "function Head(const AURL: string; var ResultText: string): Integer;",
    "function Post(const AURL, APostText: string; var ResultText: string): Integer;",
    "function GetLastError: string;",
};

}  // namespace

void THTTPNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  using script::TNativeCall;
  script::TRuntimeClass* cls = nullptr;
  // Without an imported class there is nothing to attach the methods to, so `cls` is used only
  // after success.
  if (!ImportClassAtRuntime(importer, TQVHTTP::ClassInfo(), cls)) return;
  RegisterClassMethod(cls, "AddHeader", [](TNativeCall& c) { Self(c).AddHeader(c.Str(0), c.Str(1)); });
  RegisterClassMethod(cls, "ClearHeaders", [](TNativeCall& c) { Self(c).ClearHeaders(); });
  RegisterClassMethod(cls, "Get", [](TNativeCall& c) {
    // The script's variable is overwritten even when the request fails, then with an empty text.
    std::string text;
    c.Result.I = Self(c).Get(c.Str(0), text);
    c.Args[1]->SetText(text);
  });
  RegisterClassMethod(cls, "Head", [](TNativeCall& c) {
    std::string text;
    c.Result.I = Self(c).Head(c.Str(0), text);
    c.Args[1]->SetText(text);
  });
  RegisterClassMethod(cls, "Post", [](TNativeCall& c) {
    std::string text;
    c.Result.I = Self(c).Post(c.Str(0), c.Str(1), text);
    c.Args[2]->SetText(text);
  });
  RegisterClassMethod(cls, "GetLastError", [](TNativeCall& c) { c.Result.SetText(Self(c).GetLastError()); });
}

void THTTPNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  script::THostClass* cls = nullptr;
  if (!ImportClassAtCompile(importer, TQVHTTP::ClassInfo(), cls, script::kAccessReadWrite)) return;
  for (const char* m : kMethods) importer.RegisterMethod(cls, m);
}

void THTTPNameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  // The variable name must be the same as in BindAtExecute, and the type name that of the class
  // imported above.
  script::TCompileTimeImporter(ce).AddUsedVariable("HTTP", "TQVHTTP");
}

void THTTPNameSpace::BindAtExecute(script::TCompilerExecutor& ce) { BindGlobalVariable(ce, "HTTP", &Instance()); }

// Simultaneous first calls wait for a single construction; if it throws, the next call tries
// again. The reference is valid as long as this namespace object lives.
TQVHTTP& THTTPNameSpace::Instance() {
  std::call_once(FOnce, [this] { FInstance = std::make_unique<TQVHTTP>(); });
  return *FInstance;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQVHTTP)
QV_CLASS_IMPL(THTTPNameSpace)
}  // namespace qv
