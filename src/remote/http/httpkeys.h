#pragma once
// The HTTPS server's key file and TLS versions.
//
// The key file lives in the folder "httpKeys" of the key directory: the
// user's "mylocal.pem" (private key and certificate in one file) when it is
// there, else "default.pem", a private key and self-signed certificate that
// the first TLS set-up of the installation generates (no key ships with the
// program) and later set-ups reuse.
#include <string>

namespace qv {

// The key file to use; "" when there is none (no key directory, or the
// default key cannot be written).
std::string ResolveHTTPKeyFile(const std::string& keyDirectory, const std::string& passPhrase);
// Generates a private key (encrypted with passPhrase) and its self-signed
// certificate into a new file at path, readable by the owner only; false on
// any failure (nothing is left behind).
bool GenerateHTTPKeyFile(const std::string& path, const std::string& passPhrase);

// The TLS versions a "TLSVersionMinimum" value gives (0x0301 TLS 1.0 ..
// 0x0304 TLS 1.3; Max 0: no upper bound). "" and "ssl3" give TLS 1.2 (SSL
// is never offered); "tls10" and "tls11" what they name, with Weak set;
// "tls12", "tls13". The older handler offers nothing above TLS 1.2, except
// for "tls13", which always takes the newer one. Case and blanks around the
// value are ignored; any other value raises coded error 7275.
bool HTTPTLSMinimumTaken(const std::string& value);
// The values HTTPTLSVersions takes, as the operator is told them.
constexpr const char* kHTTPTLSMinimumValues =
    "tls12 or empty (TLS 1.2 and newer; ssl3 reads as tls12), tls13, tls11, tls10 (the last two no longer safe)";
struct THTTPTLSVersions {
  int Min = 0x0303;
  int Max = 0;
  bool Weak = false;
  bool OlderHandler = false;
};
THTTPTLSVersions HTTPTLSVersions(const std::string& value, bool olderHandler);

// The pass phrase of the key files unless [Config] HttpKeyPassPhrase gives another.
constexpr const char* kHTTPDefaultPassPhrase = "plumvexo";

}  // namespace qv
