#pragma once
// What the XML executor reports outward while it runs a request: the
// request log (the request and its answer written to files), the operation
// profiler (slow steps in the log) and the request metrics. Each is put in
// place once by the module that provides it, at its start; until then the
// executor's calls do nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

namespace qv {

class TXMLExecutor;

// The request log of one executor.
class IXmlRequestLog {
 public:
  virtual ~IXmlRequestLog() = default;
  // Whether the request is to be logged (it has a command worth logging).
  virtual bool NeedLog(const pugi::xml_document& request) = 0;
  // Looks at the request's secret values, which no log file shows, before
  // it is logged; raises EXMLError for a request it cannot walk.
  virtual void CollectMaskedValues(const pugi::xml_document& request) = 0;
  // Writes the request's text, which the log takes over (a request may be
  // as large as a body may: no copy of it is made to mask it); the log
  // file's name ("" when nothing was written).
  virtual std::string LogRequest(std::string request) = 0;
  // Writes the answer beside the request's file. response is the text as
  // the commands wrote it, before it is made valid UTF-8 for the client:
  // the log masks the request's secrets in it first, then repairs it alike.
  virtual void LogResponse(const std::string& response, const std::string& requestFile) = 0;
  // Drops the request's file (and its answer's).
  virtual void DeleteLog(const std::string& requestFile) = 0;
};
// Makes the request log of an executor, once, on its first request.
using TXmlRequestLogFactory = std::function<std::unique_ptr<IXmlRequestLog>(TXMLExecutor& executor)>;
void SetXmlRequestLogFactory(TXmlRequestLogFactory factory);
// The executor's log, made by the factory in place (nullptr without one).
std::unique_ptr<IXmlRequestLog> NewXmlRequestLog(TXMLExecutor& executor);

// One timed operation: Stop logs it when it took at least thresholdMs.
class IXmlProfile {
 public:
  virtual ~IXmlProfile() = default;
  virtual void Stop(int32_t thresholdMs, const std::string& text) = 0;
};
using TXmlProfilerStart = std::function<std::unique_ptr<IXmlProfile>()>;
void SetXmlProfiler(TXmlProfilerStart start);
// A profile of the profiler in place; nullptr without one.
std::unique_ptr<IXmlProfile> StartXmlProfile();
// Stops a profile that was started (nothing for nullptr).
void StopXmlProfile(std::unique_ptr<IXmlProfile>& profile, int32_t thresholdMs, const std::string& text);

// The request metrics: a timer started when a request arrives, observed with
// the result document and the request's call type (0 none, 1 "dll",
// 2 "http", 3 "https") when it is answered.
class IXmlRequestTimer {
 public:
  virtual ~IXmlRequestTimer() = default;
};
class IXmlMetrics {
 public:
  virtual ~IXmlMetrics() = default;
  virtual std::unique_ptr<IXmlRequestTimer> StartTimer() = 0;
  virtual void Observe(const pugi::xml_document& result, uint8_t callType, IXmlRequestTimer* timer) = 0;
};
// The metrics in place (nullptr: none); the caller keeps it alive.
void SetXmlMetrics(IXmlMetrics* metrics);
IXmlMetrics* XmlMetrics();

}  // namespace qv
