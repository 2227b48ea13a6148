#pragma once
// A secret: key or password bytes that never print. There is no stream
// output and no conversion to text; the bytes come out only through Reveal,
// at the one call that hands them to a library (sqlite3_key, a codec). A
// formatted secret shows kSecretMask. The memory is wiped when the secret is
// dropped or replaced.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::platform {

// What a secret shows wherever it would be printed.
inline constexpr const char* kSecretMask = "********";

class TSecret {
 public:
  TSecret() = default;
  // A secret is made from text where the text is read (configuration, tests).
  TSecret(const char* bytes) : FBytes(bytes ? bytes : "") {}
  TSecret(std::string&& bytes) : FBytes(std::move(bytes)) {}
  TSecret(const std::string& bytes) : FBytes(bytes) {}
  explicit TSecret(std::string_view bytes) : FBytes(bytes) {}
  TSecret(const TSecret& other) : FBytes(other.FBytes) {}
  TSecret(TSecret&& other) noexcept : FBytes(std::move(other.FBytes)) { other.Clear(); }
  TSecret& operator=(const TSecret& other);
  TSecret& operator=(TSecret&& other) noexcept;
  ~TSecret();

  bool Empty() const { return FBytes.empty(); }
  size_t Size() const { return FBytes.size(); }
  // The bytes themselves, for the call that uses them; never for a text shown.
  std::string_view Reveal() const { return FBytes; }
  // Drops trailing line ends ("\n", "\r"), as a secret file's last line has.
  void TrimLineEnd();
  // Wipes the bytes and leaves the secret empty.
  void Clear();

  friend bool operator==(const TSecret& a, const TSecret& b);

 private:
  std::string FBytes;
};

// Overwrites memory so that the compiler cannot leave the write out.
void WipeMemory(void* data, size_t size);

// From now on the process holds a secret: it writes no core file and other
// processes of the same user cannot attach to it or read its memory
// (PR_SET_DUMPABLE 0). Called when the program first holds a database key;
// false when the system refused.
bool KeepSecretsFromDumps();

}  // namespace qv::platform
