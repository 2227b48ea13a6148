#include "remote/techdata/techreg.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "base/errors/coded.h"
#include "base/io/qvfileut.h"
#include "base/text/makeguid.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "platform/filesys.h"

namespace qv {

QV_CLASS_IMPL(ETechDataException)

namespace {

namespace fs = std::filesystem;

constexpr int32_t kTechDataArea = 37;
constexpr char kSnapshotFolder[] = "log_snapshots";
constexpr char kCopyPrefix[] = "SNP";
constexpr uint16_t kTechFunctionVersion = 100;
constexpr uint32_t kTechVarRecMask = 0xFFFC;
constexpr int32_t kLogRegisterTimeoutMs = 300000;

std::string DocText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// The canonical form of path as far as it exists, with no ".." left; empty
// when it cannot be resolved.
std::string ResolvedPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  for (const fs::path& part : fs::path(path))
    if (part == "..") return {};
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  return ec ? std::string() : p.string();
}

bool Under(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

// The process-wide snapshots, by id.
struct TSnapshotInfo {
  std::string Module;
  std::vector<std::string> Sources, Copies;
};
struct TTechState {
  platform::TMutex Lock;
  TTechDataRegistryPtr Registry GUARDED_BY(Lock);
  std::map<std::string, TSnapshotInfo> Snapshots GUARDED_BY(Lock);
};
TTechState& TechState() {
  static TTechState s;
  return s;
}

void DeleteCopies(const std::vector<std::string>& copies) {
  for (const std::string& c : copies) {
    std::error_code ec;
    fs::remove(c, ec);
  }
}

// Whether word stands alone in text (blanks or the ends around it).
bool HasWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at == 0 || text[at - 1] == ' ';
    const size_t end = at + word.size();
    const bool after = end == text.size() || text[end] == ' ';
    if (before && after) return true;
  }
  return false;
}

// A new GUID as plain hexadecimal digits (ids and copy names).
std::string NewSnapshotId() {
  std::string id;
  for (char c : TMakeGUID::NewGUIDString())
    if (std::isxdigit(static_cast<unsigned char>(c))) id += c;
  return id;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

TTechDataRegistry::TTechDataRegistry(TTechDataEnv env) : FEnv(std::move(env)) {
  for (const std::string& root : FEnv.LogRoots) {
    const std::string r = ResolvedPath(root);
    if (!r.empty()) FRoots.push_back(r);
  }
  pugi::xml_node decl = FDoc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  FDoc.append_child("Logs");
}

bool TTechDataRegistry::InsideRoots(const std::string& path) const {
  const std::string resolved = ResolvedPath(path);
  if (resolved.empty()) return false;
  for (const std::string& root : FRoots)
    if (Under(resolved, root)) return true;
  return false;
}

std::string TTechDataRegistry::SnapshotCaption(const std::string& caption) {
  if (HasWord(caption, "Snapshot")) return caption;
  return Trimmed(Trimmed(caption) + " Snapshot");
}

void TTechDataRegistry::Init(const std::string& providerType, const std::string& serverName) {
  bool registerFunctions = false;
  {
    platform::TLockGuard g(FLock);
    FProviderType = providerType;
    if (serverName == FServerName) return;
    pugi::xml_node root = FDoc.document_element();
    if (root.first_child()) {
      if (!FServerName.empty())
        throw ETechDataException("TTechDataRegistry.Init: Can not reinitialize self name, logs already registered");
      for (pugi::xml_node log : root.children("Log")) {
        pugi::xml_attribute module = log.attribute("Module");
        module.set_value((serverName + module.value()).c_str());
      }
    }
    FServerName = serverName;
    registerFunctions = FEnv.RegisterFunctions && !FFunctionsRegistered;
    FFunctionsRegistered = FFunctionsRegistered || registerFunctions;
  }
  if (registerFunctions) {
    modvane::RegisterVarRecServerFunction("LogMakeSnapshot", &VarRecLogMakeSnapshot, kTechFunctionVersion,
                                          kTechVarRecMask, 0);
    modvane::RegisterVarRecServerFunction("LogDeleteSnapshot", &VarRecLogDeleteSnapshot, kTechFunctionVersion,
                                          kTechVarRecMask, 0);
  }
  // Copies left by an earlier run are of snapshots nobody can fetch any more.
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(SnapshotFolder(), ec))
    if (e.path().filename().string().rfind(kCopyPrefix, 0) == 0) fs::remove(e.path(), ec);
}

bool TTechDataRegistry::AddLocked(const std::string& module, const std::string& mask, const std::string& labels) {
  if (module.empty() || mask.empty()) return false;
  if (!InsideRoots(fs::path(mask).parent_path().string())) {
    LogFormatted(kTechDataArea, "TTechDataRegistry: the mask %s of module \"%s\" is outside the log folders",
                 {mask, module});
    return false;
  }
  const std::string key = FServerName + "/" + module;
  pugi::xml_node root = FDoc.document_element();
  for (pugi::xml_node log : root.children("Log"))
    if (key == log.attribute("Module").value() && mask == log.text().get()) return true;
  pugi::xml_node log = root.append_child("Log");
  log.append_attribute("Module") = key.c_str();
  log.append_attribute("Labels") = labels.c_str();
  log.text().set(mask.c_str());
  return true;
}

bool TTechDataRegistry::AddLogProviderUtf8(const std::string& module, const std::string& mask,
                                           const std::string& labels) {
  platform::TLockGuard g(FLock);
  return AddLocked(module, mask, labels);
}

bool TTechDataRegistry::AddLogProvider(const std::string& module, const std::string& mask, const std::string& labels) {
  return AddLogProviderUtf8(module, mask, labels);
}

void TTechDataRegistry::RegisterLogFile(const std::string& module, const std::string& mask,
                                        const std::string& labels) {
  AddLogProvider(module, mask, labels);
}

void TTechDataRegistry::RegisterLogs(const std::string& lines) {
  ForEachLogLine(lines, [this](const std::string& module, const std::string& mask) { AddLogProvider(module, mask, ""); });
}

void TTechDataRegistry::RegisterSnapshot(ISnapshotMakerPtr maker, const std::string& module,
                                         const std::string& caption, const std::string& mask) {
  const std::string labels = SnapshotCaption(caption);
  platform::TLockGuard g(FLock);
  if (!AddLocked(module, mask, labels)) return;
  LogFormatted(kTechDataArea, "TTechDataRegistry.RegisterSnapshot: module \"%s\"", {module});
  for (auto& entry : FMakers)
    if (entry.first == module) {
      entry.second = maker;
      return;
    }
  FMakers.emplace_back(module, maker);
}

std::string TTechDataRegistry::GetRegisteredData() {
  platform::TLockGuard g(FLock);
  if (FServerName.empty())
    throw ETechDataException("TTechDataRegistry.GetRegisteredData: Call TechDataRegistry.Init before receiving Logs XML");
  return DocText(FDoc);
}

std::string TTechDataRegistry::ServerName() {
  platform::TLockGuard g(FLock);
  return FServerName;
}

std::string TTechDataRegistry::SnapshotFolder() {
  std::string base = FEnv.SnapshotBase;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + kSnapshotFolder + "/" + ServerName();
}

void TTechDataRegistry::IntMakeSnapshot(const std::string& module, std::vector<std::string>& sources,
                                        std::vector<std::string>& copies) {
  sources.clear();
  copies.clear();
  ISnapshotMakerPtr maker;
  std::vector<std::string> masks;
  const std::string server = ServerName();
  const std::string folder = SnapshotFolder();
  {
    platform::TLockGuard g(FLock);
    const size_t slash = module.find('/');
    if (slash != std::string::npos) {
      const std::string named = module.substr(0, slash);
      if (!SameText(named, FServerName))
        throw ETechDataException(FormatText("Illegal server name %s, should be %s", named.c_str(), FServerName.c_str()));
      const std::string name = module.substr(slash + 1);
      for (auto& entry : FMakers)
        if (entry.first == name) maker = entry.second;
    }
    for (pugi::xml_node log : FDoc.document_element().children("Log"))
      if (module == log.attribute("Module").value()) masks.push_back(log.text().get());
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (maker) {
    LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: call %s for module \"%s\"", {maker->Name(), module});
    std::vector<std::string> made;
    maker->MakeSnapshot(folder, module, made, sources);
    copies = made;
    return;
  }
  if (masks.empty()) throw ETechDataException(FormatText("Module \"%s\" is not registered", module.c_str()));
  for (const std::string& mask : masks) {
    std::vector<std::string> files;
    FindFilesToList(mask, files);
    LogFormatted(kTechDataArea, "TTechDataRegistry.IntMakeSnapshot: %d files for \"%s\" module \"%s\"",
                 {static_cast<int32_t>(files.size()), mask, module});
    for (const std::string& f : files)
      if (platform::IsRegularFile(f) && InsideRoots(f)) sources.push_back(f);
  }
  (void)server;
  for (const std::string& source : sources) {
    const std::string copy = folder + "/" + kCopyPrefix + NewSnapshotId() + ".tmp";
    if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec)) {
      DeleteCopies(copies);
      throw ETechDataException(FormatText("Cannot copy %s: %s", source.c_str(), ec.message().c_str()));
    }
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, ec);
    copies.push_back(copy);
  }
}

std::string TTechDataRegistry::MakeSnapshot(const std::string& module) {
  std::vector<std::string> sources, copies;
  IntMakeSnapshot(module, sources, copies);
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node root = doc.append_child("Snapshots");
  root.append_attribute("Module") = module.c_str();
  for (size_t i = 0; i < copies.size(); ++i) {
    pugi::xml_node s = root.append_child("Snapshot");
    s.append_attribute("SourceDataName") = i < sources.size() ? sources[i].c_str() : "";
    s.text().set(copies[i].c_str());
  }
  return DocText(doc);
}

void TTechDataRegistry::SendToServer(const std::string& server) {
  try {
    const std::string target = !server.empty() ? server : FEnv.CashServer ? FEnv.CashServer() : std::string();
    if (target.empty()) return;
    const std::string text = GetRegisteredData();
    TArrayOfConst results;
    if (!kestrix::RPCExecWArgsVarRec(nullptr, target, "LogRegister", TArrayOfConst{text}, results,
                                     kLogRegisterTimeoutMs, nullptr))
      LogFormatted(kTechDataArea, "TTechDataRegistry: LogRegister at %s failed", {target});
  } catch (const Exception& e) {
    LogFormatted(kTechDataArea, "TTechDataRegistry: LogRegister failed: %s", {e.Message()});
  }
}

// ---- the remote functions ----------------------------------------------------------------------

void VarRecLogMakeSnapshot(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string id = VarRecArrayStr(args, 0, "");
  const std::string module = VarRecArrayStr(args, 1, "");
  const int64_t index = VarRecArrayInt64(args, 2, 0);
  const int64_t offset = VarRecArrayInt64(args, 3, 0);
  TTechState& st = TechState();
  std::vector<std::string> sources, copies;
  if (id.empty()) {
    TTechDataRegistryPtr registry;
    {
      platform::TLockGuard g(st.Lock);
      registry = st.Registry;
    }
    if (!registry) throw ETechDataException("The technical-data registry is not in place");
    registry->IntMakeSnapshot(module, sources, copies);
    id = NewSnapshotId();
    platform::TLockGuard g(st.Lock);
    st.Snapshots[id] = {module, sources, copies};
  } else {
    platform::TLockGuard g(st.Lock);
    auto it = st.Snapshots.find(id);
    if (it == st.Snapshots.end()) throw ETechDataException(FormatText("No snapshot with id %s found", id.c_str()));
    sources = it->second.Sources;
    copies = it->second.Copies;
  }
  std::string name, data;
  int64_t size = 0;
  if (index >= 0 && index < static_cast<int64_t>(copies.size())) {
    const std::string& copy = copies[static_cast<size_t>(index)];
    name = fs::path(sources[static_cast<size_t>(index)]).filename().string();
    std::error_code ec;
    size = static_cast<int64_t>(fs::file_size(copy, ec));
    if (ec) throw ETechDataException(FormatText("Cannot read %s: %s", copy.c_str(), ec.message().c_str()));
    if (offset >= 0 && offset < size) {
      std::ifstream in(copy, std::ios::binary);
      in.seekg(offset);
      data.resize(static_cast<size_t>(std::min(kSnapshotChunkBytes, size - offset)));
      in.read(data.data(), static_cast<std::streamsize>(data.size()));
      data.resize(static_cast<size_t>(in.gcount()));
    }
  }
  results = TArrayOfConst{id, name, data, static_cast<long long>(size), static_cast<int32_t>(copies.size())};
}

void VarRecLogDeleteSnapshot(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  const std::string id = VarRecArrayStr(args, 0, "");
  std::vector<std::string> copies;
  {
    TTechState& st = TechState();
    platform::TLockGuard g(st.Lock);
    auto it = st.Snapshots.find(id);
    if (it == st.Snapshots.end()) return;
    copies = std::move(it->second.Copies);
    st.Snapshots.erase(it);
  }
  DeleteCopies(copies);
  results = TArrayOfConst{};
}

// ---- the module ----------------------------------------------------------------------------------

std::string InitTechDataModule(TTechDataEnv env) {
  TTechDataRegistryPtr registry(new TTechDataRegistry(std::move(env)));
  IgnoreError(kTechDataArea);
  // What modules registered before the registry was in place is kept.
  ITechDataRegistryPtr before = TechDataRegistry();
  if (auto* recorded = dynamic_cast<TRecordingTechDataRegistry*>(before.Get()))
    for (const TRecordingTechDataRegistry::TLogEntry& e : recorded->Logs())
      registry->AddLogProvider(e.Module, e.File, e.Labels);
  {
    platform::TLockGuard g(TechState().Lock);
    TechState().Registry = registry;
  }
  SetTechDataRegistry(ITechDataRegistryPtr(registry.Get()));
  return "technical-data registry, log snapshots in " + registry->SnapshotFolder();
}

void DoneTechDataModule() {
  TTechState& st = TechState();
  std::map<std::string, TSnapshotInfo> snapshots;
  {
    platform::TLockGuard g(st.Lock);
    st.Registry = nullptr;
    snapshots.swap(st.Snapshots);
  }
  for (auto& [id, info] : snapshots) DeleteCopies(info.Copies);
  SetTechDataRegistry(nullptr);
}

TTechDataRegistryPtr TechDataRegistryObject() {
  platform::TLockGuard g(TechState().Lock);
  return TechState().Registry;
}

}  // namespace qv
