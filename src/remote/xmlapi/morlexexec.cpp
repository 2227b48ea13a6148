#include "remote/xmlapi/morlexexec.h"

#include "remote/xmlapi/xmlremote.h"

namespace qv {

QV_CLASS_IMPL(TMorlexXMLExecutor)

std::string InitMorlexXMLCommands() {
  SetXMLExecutorClass(TMorlexXMLExecutor::ClassInfo());
  // The cash server keeps the orders: their commands run there.
  RegisterXMLCommand("GetOrder", &ForwardXmlCommand);
  return std::string("executor class ") + TMorlexXMLExecutor::ClassInfo()->ClassName() +
         ", forwarded to the cash server: GetOrder";
}

}  // namespace qv
