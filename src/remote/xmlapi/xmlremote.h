#pragma once
// The XML API over the network kernel, both ways: the remote function
// "VarRecExecuteXML" through which other programs run a request here, and
// the client that runs one command on another server (the cash server) and
// merges its answer into a local result.
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "base/text/varrecut.h"
#include "kernel/dispatcher.h"

namespace qv {

// "VarRecExecuteXML": (protocol version, request text, initial output,
// context value) → (0, the result document's text). The request runs in the
// task thread in a new executor of the process's executor class.
void VarRecExecuteXML(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);
// Registers it in the process's server-function registry (version 100, mask 0).
bool RegisterVarRecExecuteXML();

// Runs the command on server through its "VarRecExecuteXML" and merges the
// answer into result: every child but "SourceCommand" and every attribute
// but "CMD" of the answer's "CommandResult" (or of its root when it has
// none). resultXml receives that element's text, error its "ErrorText" in
// the current language's charset. Raises when the call fails or the answer
// is no result document.
void ExecuteXmlCommandRemote(const std::string& server, pugi::xml_node command, pugi::xml_node result,
                             std::string& error, int64_t contextValue, std::string& resultXml);
// Whatever runs on the cash server runs there under this station's name:
// never for a caller its entry point marked as not authenticated (an HTTP
// client whose credentials nobody checked, with HttpAuthMode -1). Stations
// of the kernel, checked HTTP users and the interface libraries in the
// process forward. Fails (EXMLCommonError) for the others.
void RefuseAnonymousForward(pugi::xml_node command);
// The command handler that runs its command on the cash server, for every
// command that does (RefuseAnonymousForward first): the answer's text is
// the body, its error text the command's.
void ForwardXmlCommand(pugi::xml_node command, pugi::xml_node result, std::string& body, std::string& error,
                       int64_t contextValue);

}  // namespace qv
