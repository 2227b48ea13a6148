#pragma once
// The standard classes scripts see: TObject, TPersistent, TComponent, the
// string lists, TBits, the streams, TParser and the collections, with their
// enumerations and constants.
//
// Scripts get no native libraries and no handles: THandleStream and
// TResourceStream are declared so that scripts compile, and creating one
// raises "not supported". A TFileStream opens only a plain file name inside
// the configured folder ("[Scripts] FileFolder"); without one, creating it
// raises "File access is not allowed".
#include <functional>
#include <string>
#include <string_view>

#include "script/classes/importer.h"

namespace qv::script {

// The compile-time and run-time sides of the standard classes. `fileFolder`
// is the folder a TFileStream may open files in; empty: none.
void ImportStandardClassesAtCompile(TCompileTimeImporter& importer);
void ImportStandardClassesAtRuntime(TRuntimeImporter& importer, const std::string& fileFolder);

// The folder of "[Scripts] FileFolder": `value` answers a key's text, empty
// when it is not set.
std::string ReadScriptFileFolder(const std::function<std::string(std::string_view key)>& value);

// The path a script's TFileStream may open for `name` inside `folder`;
// raises "File access is not allowed" without a folder and for a name that
// is not a plain file name (a path, "..", an absolute name).
std::string ScriptFilePath(const std::string& folder, std::string_view name);

}  // namespace qv::script
