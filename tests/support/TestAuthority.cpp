/*
 * Builds X.509 certificates with GnuTLS and hands them to GIO as PEM text. The constructor makes a
 * key and a self-signed CA certificate, keeps both as PEM strings and writes the certificate to a
 * file. serverCertificate() parses the strings again to sign a new certificate, while trust()
 * opens the file, which must still exist by then. GnuTLS handles live in Key and Certificate for
 * the length of one call. A TestHome must exist before an authority is made.
 */
#include "tests/support/TestAuthority.h"

#include <array>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include "tests/support/TestHome.h"

namespace brenlo::testing {

namespace {

// GnuTLS reports failure as a negative code, so zero and positive results pass.
void check(int result, const char* what) {
    if (result < 0) throw std::runtime_error(std::string("test certificate: ") + what + ": " + gnutls_strerror(result));
}

// A view of `pem`, not a copy: the string must outlive the datum. The const_cast only satisfies
// the field's type, as the imports here read the data.
gnutls_datum_t datumOf(const std::string& pem) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())), unsigned(pem.size())};
}

// The text of an export, whose buffer GnuTLS allocated.
std::string takeText(gnutls_datum_t out) {
    std::string text(reinterpret_cast<char*>(out.data), out.size);
    gnutls_free(out.data);
    return text;
}

// Owns a private key handle. Copying is deleted because two owners would free the same handle
// twice.
struct Key {
    gnutls_x509_privkey_t key = nullptr;
    Key() {
        check(gnutls_x509_privkey_init(&key), "key");
        // P-256 keys are made in a moment, where RSA would slow every test process down.
        check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
              "key generation");
    }
    explicit Key(const std::string& pem) {
        check(gnutls_x509_privkey_init(&key), "key");
        gnutls_datum_t data = datumOf(pem);
        check(gnutls_x509_privkey_import(key, &data, GNUTLS_X509_FMT_PEM), "key import");
    }
    ~Key() { gnutls_x509_privkey_deinit(key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Exports unencrypted PKCS #8, so GIO can load the key without a password.
    std::string pem() const {
        gnutls_datum_t out{};
        check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &out),
              "key export");
        return takeText(out);
    }
};

struct Certificate {
    gnutls_x509_crt_t crt = nullptr;
    Certificate() { check(gnutls_x509_crt_init(&crt), "certificate"); }
    // Delegating means the object counts as constructed before the import starts, so the
    // destructor still frees the handle if the import throws.
    explicit Certificate(const std::string& pem) : Certificate() {
        gnutls_datum_t data = datumOf(pem);
        check(gnutls_x509_crt_import(crt, &data, GNUTLS_X509_FMT_PEM), "certificate import");
    }
    ~Certificate() { gnutls_x509_crt_deinit(crt); }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    std::string pem() const {
        gnutls_datum_t out{};
        check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "certificate export");
        return takeText(out);
    }
};

// What every certificate here shares: version 3, a random serial, valid from an hour ago for a
// day, the subject's name and key.
void describe(const Certificate& certificate, const std::string& name, const Key& key) {
    std::array<unsigned char, 16> serial{};
    check(gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()), "serial");
    // DER integers are signed, so a first byte of 0x9c would read as negative; clearing the top
    // bit makes it 0x1c.
    serial[0] &= 0x7f;  // a positive number
    std::time_t now = std::time(nullptr);
    check(gnutls_x509_crt_set_version(certificate.crt, 3), "version");
    check(gnutls_x509_crt_set_serial(certificate.crt, serial.data(), serial.size()), "serial");
    check(gnutls_x509_crt_set_activation_time(certificate.crt, now - 3600), "activation");
    check(gnutls_x509_crt_set_expiration_time(certificate.crt, now + 86400), "expiration");
    check(gnutls_x509_crt_set_dn_by_oid(certificate.crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size()),
          "name");
    // The key has to be set before the key id is read below, because the id is computed from the
    // certificate's public key.
    check(gnutls_x509_crt_set_key(certificate.crt, key.key), "public key");
    std::array<unsigned char, 64> id{};
    // Goes in as the buffer's capacity and comes back as the id's length, 20 bytes for SHA-1.
    size_t idSize = id.size();
    check(gnutls_x509_crt_get_key_id(certificate.crt, GNUTLS_KEYID_USE_SHA1, id.data(), &idSize), "key id");
    check(gnutls_x509_crt_set_subject_key_id(certificate.crt, id.data(), idSize), "subject key id");
}

}  // namespace

TestAuthority::TestAuthority(const std::string& name) {
    Key key;
    Certificate certificate;
    describe(certificate, name, key);
    // Marks the certificate as a CA; -1 sets no limit on the path length.
    check(gnutls_x509_crt_set_basic_constraints(certificate.crt, 1, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(certificate.crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "usage");
    // Signing comes last because the signature covers the fields set before it. Passing the same
    // certificate as subject and issuer makes it self-signed.
    check(gnutls_x509_crt_sign2(certificate.crt, certificate.crt, key.key, GNUTLS_DIG_SHA256, 0), "signature");
    certificatePEM_ = certificate.pem();
    keyPEM_ = key.pem();

    auto folder = TestHome::current().root() / "authorities";
    std::filesystem::create_directories(folder);
    // Keeps authorities of one name in separate files: two called "A" made in a row could get
    // A-1.pem and A-2.pem.
    static int made = 0;
    pemFile_ = folder / (name + "-" + std::to_string(++made) + ".pem");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // trust() can read the file.
    std::ofstream(pemFile_) << certificatePEM_;
}

// Makes a new key on each call, so two servers do not share one even for the same host.
GObjectPtr<GTlsCertificate> TestAuthority::serverCertificate(const std::string& host) const {
    Key authorityKey(keyPEM_);
    Certificate authority(certificatePEM_);
    Key key;
    Certificate certificate;
    describe(certificate, "127.0.0.1", key);
    check(gnutls_x509_crt_set_basic_constraints(certificate.crt, 0, -1), "constraints");
    check(gnutls_x509_crt_set_key_usage(certificate.crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
    check(gnutls_x509_crt_set_key_purpose_oid(certificate.crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
    const unsigned char loopback[4] = {127, 0, 0, 1};
    // The address is given as four raw bytes, not as text. GNUTLS_FSAN_APPEND keeps the names
    // already set, so the address and host names add up.
    check(gnutls_x509_crt_set_subject_alt_name(certificate.crt, GNUTLS_SAN_IPADDRESS, loopback, sizeof loopback,
                                               GNUTLS_FSAN_APPEND),
          "address");
    static const char localhost[] = "localhost";
    // sizeof counts the terminating zero, which must not become part of the name: 10 - 1 = 9
    // bytes.
    check(gnutls_x509_crt_set_subject_alt_name(certificate.crt, GNUTLS_SAN_DNSNAME, localhost, sizeof localhost - 1,
                                               GNUTLS_FSAN_APPEND),
          "host name");
    if (!host.empty())
        check(gnutls_x509_crt_set_subject_alt_name(certificate.crt, GNUTLS_SAN_DNSNAME, host.data(),
                                                   static_cast<unsigned>(host.size()), GNUTLS_FSAN_APPEND),
              "host name");
    std::array<unsigned char, 64> id{};
    size_t idSize = id.size();
    // The authority's subject key id becomes this certificate's authority key id, which lets a
    // verifier find the issuer by key and not by name alone.
    check(gnutls_x509_crt_get_subject_key_id(authority.crt, id.data(), &idSize, nullptr), "authority key id");
    check(gnutls_x509_crt_set_authority_key_id(certificate.crt, id.data(), idSize), "authority key id");
    check(gnutls_x509_crt_sign2(certificate.crt, authority.crt, authorityKey.key, GNUTLS_DIG_SHA256, 0), "signature");

    // Certificate and private key travel in one PEM text, since GIO reads both from the same
    // buffer and a server needs the key for its handshakes.
    std::string pem = certificate.pem() + key.pem();
    GErrorHolder error;
    GTlsCertificate* made = g_tls_certificate_new_from_pem(pem.c_str(), -1, error.out());
    if (!made) throw std::runtime_error(std::string("test certificate: ") + error->message);
    return GObjectPtr<GTlsCertificate>::adopt(made);
}

GObjectPtr<GTlsDatabase> TestAuthority::trust() const {
    GErrorHolder error;
    GTlsDatabase* database = g_tls_file_database_new(pemFile_.c_str(), error.out());
    if (!database) throw std::runtime_error(std::string("test trust: ") + error->message);
    return GObjectPtr<GTlsDatabase>::adopt(database);
}

}  // namespace brenlo::testing
