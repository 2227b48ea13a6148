#pragma once
// The one object through which interface and driver libraries call back
// into the system (tCallBackSupport): system values and parameters, their
// own device configuration, properties of reference and order objects by
// name, XML API queries, and printing text on any device of the network.
// Every library receives the same object: interface libraries when they
// hand out their interfaces, drivers through their callbacks and the
// parameter source's "*IntCallback". The module's start makes it and hands
// it to the devices; its end takes it back.
//
// Nothing raised reaches a library: every query answers false or empty on
// failure, the print operations report through their result, error code and
// error buffer.
#include <cstdint>
#include <string>

#include "devices/qv7intf.h"

namespace qv {

// Results of the print operations.
constexpr int32_t kPrintTextDone = 0;
constexpr int32_t kPrintTextNotPrinted = 4;
constexpr int32_t kPrintTextFailed = 5;
// A remote print waits this much longer than the job's own time-out.
constexpr int32_t kRemotePrintExtraMs = 1000;
// The XML query's answer while the system starts up or stops.
extern const char kXmlQueryNotNowAnswer[];

// The device a library names: a device GUID, a printer purpose's GUID (the
// device this station uses for it), or a device code (the active device
// first); 0 when there is none.
int32_t ResolveDeviceRef(const std::string& reference);

// Prints text on a device of this station (locked here for this station's
// cash group, error 2124 when it cannot be) or of another station (locked
// there through the client stubs, printed through the cash server's
// "PrintJobVR", waiting the time-out + 1000 ms). jobXml empty: the default
// "JobInfo" document. 0 printed; 5 failed, with the coded error's code (0
// for any other failure) in errorCode and its message in errorText (at most
// errorSize - 1 characters and a zero).
int32_t PrintJobVR(int32_t device, const std::string& text, int32_t timeoutMs, const std::string& jobXml,
                   char* errorText, int32_t errorSize, int32_t& errorCode);

// The XML executor of a library: none while the system has no executor.
iQV7XMLRPCServer* GetXMLExecutor(IQvUnknown* caller);

// The process's object (made on first call), as libraries receive it.
iQV7InterfaceCallBack* CallBackSupportIntf();

// The module's start (the object becomes the devices' callback object) and
// end (taken back and released, with the objects handed to libraries).
std::string InitCallBackModule();
void DoneCallBackModule();

}  // namespace qv
