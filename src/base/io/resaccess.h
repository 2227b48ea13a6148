#pragma once
// The program's resources: named blocks of data of a numbered type. A
// resource is either compiled in (registered at start) or a file installed
// with the program under <resource folder>/<type>/<name>, where the type
// folder is "RCDATA" for raw data (type 10) and the decimal type number
// otherwise. Names are found without regard to case and reported in upper
// case, as the platform's resource tables do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/object/sysutils.h"

namespace qv {

using TModuleHandle = uintptr_t;  // 0: the program itself
constexpr int RT_RCDATA = 10;

QV_EXCEPTION_CLASS(EResNotFound, Exception)

// The folder of a module's resource files; for the program by default the
// folder "resources" beside the executable.
void SetResourceFolder(TModuleHandle Module, const std::string& Folder);
std::string GetResourceFolder(TModuleHandle Module);
// A compiled-in resource; it wins over a file of the same name.
void RegisterResource(TModuleHandle Module, int ResType, std::string_view Name, std::string_view Data);
void ClearRegisteredResources();

// Adds the names of every resource of ResType in Module to List (sorted).
// Raises EOSError when the module has no resource of that type.
void ResourceNames(TModuleHandle Module, int ResType, TStrings& List);
// Text := the whole resource. A missing resource leaves Text empty, or with
// MustExist raises EResNotFound.
void LoadResourceText(TModuleHandle Module, int ResType, const std::string& Name, std::string& Text,
                      bool MustExist);

}  // namespace qv
