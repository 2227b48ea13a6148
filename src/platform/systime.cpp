/*
 * Converts local date fields to epoch seconds to set the wall clock, and fills memory figures from
 * sysinfo and procfs, where a source that cannot be read leaves its fields at zero.
 */
#include "platform/systime.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qv::platform {

namespace {

class TRealClockSetter : public TSystemClockSetter {
 public:
  bool SetLocalTime(const TLocalTime& t, std::string& error) override {
    std::tm tm{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;  // the zone's rule for that date decides
    errno = 0;
    time_t secs = mktime(&tm);
    // -1 is also the valid second before the epoch, so errno, cleared above, tells a failure
    // apart.
    if (secs == static_cast<time_t>(-1) && errno != 0) {
      error = std::string("not a local time: ") + std::strerror(errno);
      return false;
    }
    timespec ts{};
    ts.tv_sec = secs;
    ts.tv_nsec = static_cast<long>(t.Millisecond) * 1000000L;
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
      // Kept at once, since building the message may change errno.
      int e = errno;
      error = std::string("clock_settime: ") + std::strerror(e) +
              (e == EPERM ? " (the service account lacks CAP_SYS_TIME)" : "");
      return false;
    }
    return true;
  }
};

}  // namespace

TSystemClockSetter& SystemClockSetter() {
  static TRealClockSetter setter;
  return setter;
}

TMemoryStatus GetMemoryStatus() {
  TMemoryStatus m;
  struct sysinfo si {};
  if (sysinfo(&si) == 0) {
    m.TotalPhys = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    m.AvailPhys = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    // The division rounds down, so the load rounds up: 1 of 3 bytes available gives 100 - 33 = 67.
    if (m.TotalPhys > 0) m.LoadPercent = static_cast<int>(100 - m.AvailPhys * 100 / m.TotalPhys);
  }
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long size = 0, resident = 0;
    // statm counts in pages, hence the page size factor.
    if (std::fscanf(f, "%lu %lu", &size, &resident) == 2)
      m.ProcessUsed = static_cast<uint64_t>(resident) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  return m;
}

}  // namespace qv::platform
