#pragma once
// Scripts' HTTP(S): the request described in XML and the script functions
// HttpGet, HttpPost, HttpUseOldOpenSSL and HttpLastErrorMessage, over the
// program's HTTP client (httpclient/httpclient.h: the transfer, the URL
// parser, TLS and time-outs).
//
// The last error is kept per thread: each task runs on its own thread, so a
// script reads the error of its own call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/httpclient.h"

namespace qv {
namespace script {
class TCompilerExecutor;
}

// The settings of "[Scripts]" are those of the program's one HTTP client.
inline THttpSettings& ScriptHttpSettings() { return HttpClientSettings(); }
// Applies them (answers what the start's log notes); certificates left
// unverified are a warning.
std::string ConfigureScriptHttp(const std::function<std::string(std::string_view key)>& value);

// Runs the request described by the XML text `description` (UTF-8); the
// body goes to `response`. Answers 200 on success, else the status or error
// code, the error text being the thread's last error.
int32_t ExecuteHTTPRequestXML(std::string_view description, std::string& response);

int32_t HttpGet(std::string_view url, std::string& resultText);
int32_t HttpPost(std::string_view url, std::string_view postText, std::string& resultText);
void HttpUseOldOpenSSL(int32_t v);
bool HttpOldOpenSSL();
std::string HttpLastErrorMessage();
// The thread's last error and setting it (shared with the HTTP object).
const std::string& LastHttpError();
void SetLastHttpError(std::string text);
// Copies at most size / 2 - 1 UTF-16 units and a terminating zero; writes
// nothing into a buffer below 2 bytes.
void GetLastHttpError(char16_t* buffer, size_t sizeBytes);

// Declares the four script functions.
void DeclareHttpFunctions(script::TCompilerExecutor& ce);

}  // namespace qv
