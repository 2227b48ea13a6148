#pragma once
// Code pages and language text conversion.
//
// Texts of the program are bytes in an 8-bit code page that depends on the
// language they belong to. This module is the one place that converts such
// texts to and from UTF-16 ("wide") and UTF-8. Every 8-bit table here maps
// all 256 bytes to distinct code units, so any byte string survives a trip
// through wide text and back; there is no strict 8-bit decoder.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/codepages.h"
#include "base/object/sysutils.h"

namespace qv {

using WideString = std::u16string;

// Text that should be UTF-8 and is not.
QV_EXCEPTION_CLASS(EWrongCharset, Exception)

// Charset numbers of the program's own (CharsetVietnamese and CodePageUtf8:
// base/object/codepages.h).
constexpr int CharsetUtf8 = 85;    // UTF-8 text passed through unchanged
constexpr int CharsetKhmer = 90;   // text in the Khmer table
constexpr int CodePageKhmer = 0x7000015A;  // private number, never a system code page

// Language settings, set from the system parameters (0 at start).
extern std::atomic<int> MainCharset;  // parameter 82
extern std::atomic<int> AltCharset;   // parameter 83
extern std::atomic<int> MainLangID;   // parameter 4
extern std::atomic<int> AltLangID;    // parameter 5

// While set on a thread, table kind 0 counts as 2 (Vietnamese single-byte
// printer text). Per thread, because driver callbacks set it for their
// duration on whatever thread calls them.
extern thread_local bool VietDriverMode;

// The process's 8-bit ("ANSI") and OEM code pages: what code page 0 and
// charset 1 mean. Defaults 1251 and 866. Setting the system code page also
// installs its case tables for the Ansi text helpers.
void SetSystemCodePage(int CodePage);
int GetSystemCodePage();
void SetOemCodePage(int CodePage);
int GetOemCodePage();

// ---- UTF-8 ----
// Whether every byte is ASCII: such text is the same in UTF-8 and in every
// 8-bit code page, and needs no conversion either way.
bool IsAscii(std::string_view Text);
// Strict UTF-8 decoding: empty result when Text is not valid UTF-8.
WideString Utf8ToWide(std::string_view Text);
bool IsValidUtf8(std::string_view Text);
// Text as well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF): a surrogate pair of two three-byte sequences
// becomes its four-byte form, every other byte that begins no well-formed
// sequence U+FFFD. Valid text comes back as it was, without a copy.
std::string ValidUtf8(std::string Text);
// The same, Text left as it is: false (Out untouched) when Text is
// well-formed already, else true with the repaired text in Out. A caller
// that needs the text as it was too copies nothing in the usual case.
bool RepairUtf8(std::string_view Text, std::string& Out);
// Encodes Count UTF-16 units into Dest (MaxBytes bytes), always ending with
// a zero byte; a sequence that does not fit is not started. Returns the bytes
// written plus 1; with Dest null, the bytes needed plus 1.
int WideToUtf8Buf(char* Dest, int MaxBytes, const char16_t* Source, int Count);
std::string WideToUtf8(std::u16string_view Text);
bool HasUTF8BOM(std::string_view Text);

// ---- Code pages ----
// 0 for charset 1 (the system code page), else the code page of the charset;
// an unknown charset raises EOSError.
int CharsetToACP(int Charset);
// 65001 for 85, CodePageKhmer for 90, else CharsetToACP.
int CharsetToCodePage(int Charset);
bool IsCodePageSupported(int CodePage);
// Decoding and encoding with a code page (0 = system, 1 = OEM, 65001 UTF-8
// with U+FFFD for bad sequences). Characters a page cannot hold become "?".
// An unsupported code page raises EOSError.
WideString AnsiToWideCP(int CodePage, std::string_view Text);
std::string WideToAnsiCP(int CodePage, std::u16string_view Text);
// UTF-8 to the code page of Charset; not valid UTF-8 raises
// "Wrong charset: utf8 is needed (%s)".
std::string Utf8ToAnsiCharset(std::string_view Text, int Charset);
// The system code page to and from UTF-8: the edges (XML, JSON, HTTP, logs).
std::string AnsiToUtf8(std::string_view Text);
std::string Utf8ToAnsi(std::string_view Text);

// ---- Vietnamese ----
// Wide to code page 1258 with tones as separate marks; the shape of the
// platform's wide-to-multibyte call. Serves code page 1258 or 0 only.
int WideToCP1258Decomposed(int CodePage, uint32_t Flags, const char16_t* Source, int SourceLen,
                           char* Dest, int DestLen, const char* DefaultChar, bool* UsedDefault);
// Code page 1258 (tones as marks) to wide text with precomposed letters.
int CP1258DecomposedToWide(int CodePage, uint32_t Flags, const char* Source, int SourceLen,
                           char16_t* Dest, int DestLen);
std::string WideToCP1258(std::u16string_view Text);   // convenience over the call above
WideString CP1258ToWide(std::string_view Text);       // convenience over the call above
std::string CP1258ToVietBytes(std::string_view Text);
std::string VietBytesToCP1258(std::string_view Text);
std::string VietOut(int Charset, std::string_view Text);  // charset 163 only
std::string VietIn(int Charset, std::string_view Text);   // charset 163 only

// ---- Language conversions ----
// Table kinds: 0 code page, 1 Georgian, 2 Vietnamese single-byte, 3 Armenian,
// 4 Mongolian.
int LanguageTableKind(int LangId);
inline int PrimaryLanguage(int LangId) { return LangId & 0x3FF; }
WideString AnsiToWideLang(int Charset, int Kind, std::string_view Text);
std::string WideToAnsiLang(int Charset, int Kind, std::u16string_view Wide);
int GetLanguageCharset(bool Alt);
int GetLanguageId(bool Alt, bool KeepEnglish);
int GetTableKind(bool Alt);
WideString DecodeLangText(std::string_view Text, bool Alt);
std::string EncodeLangText(std::u16string_view Wide, bool Alt);
std::string Utf8ToCharset(std::string_view Text, bool Alt);
std::string CharsetToUtf8(std::string_view Text, bool Alt);
bool IsAltCharset(int Charset);
// The text conversion callbacks of the print engine.
WideString DecodeTextCallback(int Charset, std::string_view Text);
std::string EncodeTextCallback(int Charset, std::u16string_view Wide);
int SpecialLanguageOf(int CharsetA, int CharsetB, int LangA, int LangB);
WideString AnsiToWideForLanguages(int Charset, std::string_view Text, int CharsetA, int CharsetB,
                                  int LangA, int LangB);
// A text of the main language's charset, decoded through the table that the
// two charsets and the two language identifiers select (an Armenian or
// Georgian language with both charsets 0, else the main language's). The
// caller converts charset 1 plainly. An unknown charset raises EOSError.
WideString ConvertTextToWideByLanguage(int Charset, std::string_view Text, int AltCharset, int MainLangId,
                                       int AltLangId);
// The text callback handed to device drivers: decodes the zero-terminated
// Text into Buffer (Size characters). See the .cpp for the size rules; a
// too small buffer returns 0 with errno ERANGE.
int DriverTextToWide(const char* Text, char16_t* Buffer, int Size, bool Alt);
bool IsNonLatinLanguage(int LangId);

// Module start: installs the case tables of the system code page, the
// system code page conversions of Variant and the 8-bit to UTF-8
// conversion of the error library.
void LangConvInit();

}  // namespace qv
