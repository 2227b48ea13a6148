#pragma once
// Scripts' HTTP object: one global `HTTP` of class TQVHTTP with request
// settings, a header list and Get, Head and Post. A request is written as
// the XML request description and run by ExecuteHTTPRequestXML.
//
// The one instance serves every script of the process: its settings and
// headers are guarded by a lock, and each request works on a copy of them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "script/namespaces.h"

namespace qv {

// A property read and written under the object's lock.
#define QV_HTTP_SETTING(Type, Name, Initial)                   \
 public:                                                       \
  Type Get##Name() const {                                     \
    platform::TLockGuard g(FLock);                             \
    return F##Name;                                            \
  }                                                            \
  void Set##Name(Type v) {                                     \
    platform::TLockGuard g(FLock);                             \
    F##Name = std::move(v);                                    \
  }                                                            \
                                                               \
 private:                                                      \
  Type F##Name GUARDED_BY(FLock) = Initial;

class TQVHTTP : public TPersistent {
  QV_CLASS(TQVHTTP, TPersistent)

 private:
  mutable platform::TMutex FLock;  // lock-only: the settings and headers
  QV_HTTP_SETTING(bool, AllowCookies, true)
  QV_HTTP_SETTING(bool, HandleRedirects, false)
  QV_HTTP_SETTING(bool, UseOldOpenSSL, false)
  QV_HTTP_SETTING(int32_t, ConnectTimeout, -1)
  QV_HTTP_SETTING(int32_t, ReadTimeout, -1)
  QV_HTTP_SETTING(int32_t, MaxAuthRetries, 3)
  QV_HTTP_SETTING(int32_t, RedirectMaximum, 15)
  QV_HTTP_SETTING(std::string, ProxyURL, "")
  QV_HTTP_SETTING(std::string, UserName, "")
  QV_HTTP_SETTING(std::string, Password, "")
  QV_HTTP_SETTING(std::string, ContentType, "")
  QV_HTTP_SETTING(std::string, Charset, "utf-8")

 public:
  void AddHeader(const std::string& name, const std::string& value);
  void ClearHeaders();
  int32_t Get(const std::string& url, std::string& resultText);
  int32_t Head(const std::string& url, std::string& resultText);
  int32_t Post(const std::string& url, const std::string& postText, std::string& resultText);
  // The last error of the calling thread's HTTP calls, at most 10239
  // characters.
  std::string GetLastError() const;

  // The request description of one request; empty when it cannot be built.
  std::string BuildRequestXML(const std::string& method, const std::string& url, const std::string& postText) const;

 private:
  int32_t Run(const std::string& method, const std::string& url, const std::string& postText, std::string& resultText);

  std::vector<std::pair<std::string, std::string>> FHeaders GUARDED_BY(FLock);

  QV_PROPERTIES {
    QV_PROP(AllowCookies, GetAllowCookies, SetAllowCookies);
    QV_PROP(HandleRedirects, GetHandleRedirects, SetHandleRedirects);
    QV_PROP(UseOldOpenSSL, GetUseOldOpenSSL, SetUseOldOpenSSL);
    QV_PROP(ConnectTimeout, GetConnectTimeout, SetConnectTimeout);
    QV_PROP(ReadTimeout, GetReadTimeout, SetReadTimeout);
    QV_PROP(MaxAuthRetries, GetMaxAuthRetries, SetMaxAuthRetries);
    QV_PROP(RedirectMaximum, GetRedirectMaximum, SetRedirectMaximum);
    QV_PROP(ProxyURL, GetProxyURL, SetProxyURL);
    QV_PROP(UserName, GetUserName, SetUserName);
    QV_PROP(Password, GetPassword, SetPassword);
    QV_PROP(ContentType, GetContentType, SetContentType);
    QV_PROP(Charset, GetCharset, SetCharset);
  }
};
#undef QV_HTTP_SETTING

class THTTPNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(THTTPNameSpace, TCommonScriptsNamespace)
 public:
  void RuntimeImport(script::TRuntimeImporter& importer) override;
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void BindAtExecute(script::TCompilerExecutor& ce) override;
  // The instance, made on first use.
  TQVHTTP& Instance();

 private:
  std::once_flag FOnce;
  std::unique_ptr<TQVHTTP> FInstance;
};

}  // namespace qv
