#pragma once
// Block codecs of the database file. Every block written to a file passes
// through one: the codec scrambles it, checksums it and names itself in the
// file header.
//
// The keyed codec is obfuscation, not encryption: anyone holding the program
// can read a keyed file. It keeps casual readers out and lets a wrong
// password show as a checksum mismatch; it protects nothing from a
// determined reader.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"

namespace qv {

class TUdbCodec {
 public:
  virtual ~TUdbCodec() = default;
  // Password of at most 128 characters; longer text is cut.
  virtual void SetKey(std::string_view password) = 0;
  // Transform bytes start..end-1 of buffer in place.
  virtual void Encode(uint8_t* buffer, uint16_t end, uint16_t start) const = 0;
  virtual void Decode(uint8_t* buffer, uint16_t end, uint16_t start) const = 0;
  virtual uint16_t Checksum(const uint8_t* buffer, uint16_t end, uint16_t start) const = 0;
  virtual uint16_t Identifier() const = 0;
};

// Identifier 0: bytes unchanged, checksum always 0x5343.
class TUdbPlainCodec final : public TUdbCodec {
 public:
  void SetKey(std::string_view) override {}
  void Encode(uint8_t*, uint16_t, uint16_t) const override {}
  void Decode(uint8_t*, uint16_t, uint16_t) const override {}
  uint16_t Checksum(const uint8_t*, uint16_t, uint16_t) const override;
  uint16_t Identifier() const override;
};

// Identifier 1: scrambled with a 13-byte key derived from the password.
class TUdbKeyedCodec final : public TUdbCodec {
 public:
  TUdbKeyedCodec();
  void SetKey(std::string_view password) override;
  void Encode(uint8_t* buffer, uint16_t end, uint16_t start) const override;
  void Decode(uint8_t* buffer, uint16_t end, uint16_t start) const override;
  uint16_t Checksum(const uint8_t* buffer, uint16_t end, uint16_t start) const override;
  uint16_t Identifier() const override;

  const uint8_t* Key() const { return FKey; }

 private:
  uint8_t FKey[13];
  uint16_t FW[6];
  uint8_t FB;
};

// The codec every new database starts with: the identity codec when the
// program runs with the switch "aqtime" ("-aqtime" or "/aqtime", any case),
// the keyed codec otherwise. The command line is read once, on first use,
// unless UdbReadCommandLine set it before.
std::unique_ptr<TUdbCodec> NewUdbCodec();
void UdbReadCommandLine(const std::vector<std::string>& params);
bool UdbPlainCodecSwitch();

// Turns a stored, scrambled password back into text: each byte at 1-based
// position i gets i added (mod 256), then is XORed with the fixed mask.
std::string UdbDescramblePassword(std::string_view scrambled);
// The inverse, for whoever stores a password in the configuration.
std::string UdbScramblePassword(std::string_view plain);

// The default password of the program's own databases. No password is built
// into the program: it comes, scrambled, from the configuration or from a
// secret file (LoadUdbDefaultPasswordFile). With none given ("") the
// password is "**PLAINRUN**", which selects the identity codec. The process
// keeps none: whoever opens a file passes the password in its request.
platform::TSecret UdbDefaultPassword(std::string_view scrambled);
// The default password from the first line of a secret file, read by the
// one reader of secret files (platform/privfile.h); false with the reason
// (password unchanged) when the file is refused, missing or empty.
bool LoadUdbDefaultPasswordFile(const std::string& path, platform::TSecret& password, std::string& error);

}  // namespace qv
