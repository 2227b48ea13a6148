#pragma once
// The printer server's own XML executor, the class every entry point of
// this program makes its executors of, and the program's commands.
#include <string>

#include "remote/xmlapi/xmlexec.h"

namespace qv {

class TMorlexXMLExecutor : public TXMLExecutor {
  QV_CLASS(TMorlexXMLExecutor, TXMLExecutor)
 public:
  TMorlexXMLExecutor() = default;
  // The base block, then this printer server's version, shift date,
  // restaurant and the station, cash group, restaurant and employee of its
  // cash state.
  void GetSystemInfo(pugi::xml_node command, pugi::xml_node result) override;
};

// Makes TMorlexXMLExecutor the process's executor class and registers the
// program's commands; answers the start-up line.
std::string InitMorlexXMLCommands();

}  // namespace qv
