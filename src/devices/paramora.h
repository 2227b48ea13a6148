#pragma once
// Services the device modules share: the parameters library (PARAMORA.DLL,
// libPARAMORA.so in the drivers folder), which hands drivers their
// parameters and translates texts; the names of the fiscal operations; the
// interface through which driver menus run XML requests; and the message
// dialogs, which on this unattended server only write the dialog to the log
// and answer at once.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "devices/drvabi.h"

namespace qv {

// ---- the parameters library
// Loads the library once through the library registry; true when it is loaded.
bool BindParamora();
// Binds when needed and hands the library the program's parameter source,
// and its source of blob parameters when it has one (a library without
// "InitBlobs" serves no blobs).
void ParamoraInit(TQvParamSource source, void* object, TQvParamBlobSource blobs = nullptr);
// Takes the source back when it is still the one the library has (its
// object goes away).
void UnregisterParamSource(TQvParamSource source, void* object);
// The text translated by the library ("*Translate", from its first 255
// characters); the text itself without the library or when it answers false.
std::string ParamsTranslate(const std::string& text);
// A parameter or request through the library, as a driver asks it (text in
// and out, at most size characters); false without the library or its source.
bool ParamsGetParamValue(const std::string& driver, int32_t number, int32_t id, int32_t& value, std::string& text,
                         int32_t size);
// The bytes of a blob parameter through the library, as a driver asks for
// them; false without the library, its source, or a blob parameter.
bool ParamsGetParamBlob(const std::string& driver, int32_t number, int32_t id, std::string& bytes);
// Unloads the library (the module's end).
void DoneParamora();

// ---- fiscal operations: bit i of a driver's capability flags is operation i
constexpr int kFiscalOperationCount = 28;
// The operation's name; empty outside 0..27.
const char* FiscalOperationName(int op);

// ---- driver menus run XML requests through a device
class iExecXMLProcedure : public virtual IInterface {
 public:
  // The printer text for a menu request (raises on failure).
  virtual std::string PrintDriverMenuText(const std::string& request) = 0;
};
using iExecXMLProcedurePtr = TIntfPtr<iExecXMLProcedure>;

// ---- dialogs: logged, never shown; every one answers 255 (no button)
constexpr int32_t kDialogNoAnswer = 255;
int32_t MessageDlg(const std::string& message, int32_t dialogType, uint32_t buttons, int32_t helpContext);
int32_t MessageDlgEx(const std::string& message, int32_t dialogType, uint32_t buttons, const std::string& caption);
int32_t MessageDlgPos(const std::string& message, int32_t dialogType, uint32_t buttons, int32_t helpContext, int32_t x,
                      int32_t y);

// A scope marker: "start <text>" in its log area when made, "end <text>" when it goes.
class TDebugMessageWriter {
 public:
  TDebugMessageWriter(int32_t area, std::string text);
  ~TDebugMessageWriter();
  TDebugMessageWriter(const TDebugMessageWriter&) = delete;
  TDebugMessageWriter& operator=(const TDebugMessageWriter&) = delete;

 private:
  int32_t FArea;
  std::string FText;
};

// The log area of the dialogs' scope markers (ignored as an error area) and
// the message number of the dialog texts.
constexpr int32_t kLogAreaDialogs = 81;
constexpr int32_t kShowMessageDialogCode = 3402;

// The module's start (marks the dialogs' area as ignored) and end.
void InitParamora();

}  // namespace qv
