/*
 * Finds or makes the PEM file that holds the HTTPS server's key and certificate, and turns a
 * configured minimum into a TLS version range. Resolving falls through to generating only when
 * neither key file is there; generating builds the whole PEM text in memory first, so a failure in
 * the cryptography writes no file. The version part is independent of the key part and shares no
 * state with it.
 */
#include "remote/http/httpkeys.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "platform/filesys.h"

namespace qv {

namespace {

tErrorDescriptor erBadTLSMinimum{.Code = 7275, .SkipOSError = true,
                                 .Text = "Bad ini parameter %s value \"%s\""};

template <class T, void (*Free)(T*)>
struct TSslFree {
  void operator()(T* p) const { Free(p); }
};
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TSslFree<EVP_PKEY, EVP_PKEY_free>>;
using TX509Ptr = std::unique_ptr<X509, TSslFree<X509, X509_free>>;
using TBioPtr = std::unique_ptr<BIO, TSslFree<BIO, BIO_free_all>>;

// Copies the text out, since the pointer the library gives is into the BIO's own buffer and ends
// with it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The PEM text of a new key pair and its certificate; "" on failure.
std::string NewKeyAndCertificate(const std::string& passPhrase) {
  TPKeyPtr key(EVP_RSA_gen(2048));
  if (!key) return {};
  TX509Ptr cert(X509_new());
  if (!cert) return {};
  // The field counts from zero: 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {};
  // A clear top bit keeps the serial number positive within its 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  // The number is written into the certificate's own serial field, so sn is not ours to free; bn
  // is.
  ASN1_INTEGER* sn = bn ? BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) : nullptr;
  BN_free(bn);
  if (!sn) return {};
  // Valid from an hour ago, so that a client whose clock runs a little behind accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 366 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvel printer server"),
                             -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  // The signature covers the fields set above, so any further field must be set before this step.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return {};
  TBioPtr out(BIO_new(BIO_s_mem()));
  if (!out) return {};
  // Without a pass phrase the key is written unencrypted.
  const EVP_CIPHER* cipher = passPhrase.empty() ? nullptr : EVP_aes_256_cbc();
  if (PEM_write_bio_PrivateKey(out.get(), key.get(), cipher,
                               reinterpret_cast<unsigned char*>(const_cast<char*>(passPhrase.data())),
                               static_cast<int>(passPhrase.size()), nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(out.get(), cert.get()) != 1)
    return {};
  return BioText(out.get());
}

}  // namespace

bool GenerateHTTPKeyFile(const std::string& path, const std::string& passPhrase) {
  const std::string text = NewKeyAndCertificate(passPhrase);
  return !text.empty() && platform::WriteFileSynced(path, text, 0600) == 0;
}

std::string ResolveHTTPKeyFile(const std::string& keyDirectory, const std::string& passPhrase) {
  if (keyDirectory.empty()) return {};
  std::string folder = keyDirectory;
  if (folder.back() != '/') folder += '/';
  folder += "httpKeys";
  std::error_code ec;
  // A failure here is not checked: the write below then fails and the result is "".
  std::filesystem::create_directories(folder, ec);
  const std::string mine = folder + "/mylocal.pem";
  if (platform::IsRegularFile(mine)) return mine;
  // The installation's own key, made once: a client that trusted it keeps trusting it.
  const std::string fallback = folder + "/default.pem";
  if (platform::IsRegularFile(fallback)) return fallback;
  std::filesystem::remove(fallback, ec);
  return GenerateHTTPKeyFile(fallback, passPhrase) ? fallback : std::string();
}

bool HTTPTLSMinimumTaken(const std::string& value) {
  const std::string v = UpperCase(Trim(value));
  return v.empty() || v == "SSL3" || v == "TLS10" || v == "TLS11" || v == "TLS12" || v == "TLS13";
}

THTTPTLSVersions HTTPTLSVersions(const std::string& value, bool olderHandler) {
  if (!HTTPTLSMinimumTaken(value)) RaiseCodedError(erBadTLSMinimum, {std::string("TLSVersionMinimum"), value});
  const std::string v = UpperCase(Trim(value));
  THTTPTLSVersions r;
  r.OlderHandler = olderHandler;
  if (v.empty() || v == "SSL3" || v == "TLS12") {
    r.Min = 0x0303;
  } else if (v == "TLS10" || v == "TLS11") {
    r.Min = v == "TLS10" ? 0x0301 : 0x0302;
    r.Weak = true;
  } else {
    // Only TLS13 gets here, because HTTPTLSMinimumTaken has refused everything else; a value added
    // there needs its own branch here. Clearing OlderHandler keeps Max at 0: the cap of 0x0303
    // would lie below this Min and leave no version.
    r.Min = 0x0304;  // TLS13
    r.OlderHandler = false;
  }
  if (r.OlderHandler) r.Max = 0x0303;
  return r;
}

}  // namespace qv
