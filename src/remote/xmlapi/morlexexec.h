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
};

// Makes TMorlexXMLExecutor the process's executor class and registers the
// program's commands; answers the start-up line.
std::string InitMorlexXMLCommands();

}  // namespace qv
