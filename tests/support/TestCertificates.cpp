#include "tests/support/TestCertificates.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestHome.h"

namespace brenlo::testing {

namespace {

void openssl(const std::filesystem::path& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    gchar* errors = nullptr;
    gint status = 0;
    GError* error = nullptr;
    bool ran = g_spawn_sync(folder.c_str(), argv.data(), nullptr,
                            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, nullptr,
                            &errors, &status, &error);
    std::string why = error ? error->message : (errors ? errors : "");
    g_clear_error(&error);
    g_free(errors);
    if (!ran || !g_spawn_check_wait_status(status, nullptr))
        throw std::runtime_error("openssl " + arguments.at(1) + " failed: " + why);
}

// A self-signed authority `name`.key / `name`.pem.
void makeAuthority(const std::filesystem::path& folder, const std::string& name, const std::string& subject) {
    openssl(folder, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     name + ".key", "-out", name + ".pem", "-days", "3", "-subj", subject, "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// A server certificate for 127.0.0.1, `name`.key / `name`.pem, signed by `authority`.
void makeServer(const std::filesystem::path& folder, const std::string& name, const std::string& authority) {
    openssl(folder, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"});
    std::ofstream(folder / (name + ".ext")) << "subjectAltName=IP:127.0.0.1\n"
                                               "basicConstraints=critical,CA:FALSE\n"
                                               "keyUsage=critical,digitalSignature\n"
                                               "extendedKeyUsage=serverAuth\n";
    openssl(folder, {"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
                     "-set_serial", "2", "-days", "3", "-extfile", name + ".ext", "-out", name + ".pem"});
}

GObjectPtr<GTlsCertificate> load(const std::filesystem::path& folder, const std::string& name) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files((folder / (name + ".pem")).c_str(),
                                                                    (folder / (name + ".key")).c_str(), &error);
    if (!certificate) {
        std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot load the test certificate " + name + ": " + why);
    }
    return adopt(certificate);
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() : folder_(TestHome::current().root() / "certificates") {
    std::filesystem::create_directories(folder_);
    makeAuthority(folder_, "authority", "/CN=Brenlo Test Authority");
    makeServer(folder_, "server", "authority");
    makeAuthority(folder_, "other", "/CN=Unrelated Test Authority");
    makeServer(folder_, "stranger", "other");
    // The TLS file database needs an absolute path; a relative one reads as an untrusted chain.
    authorityFile_ = std::filesystem::absolute(folder_ / "authority.pem");
}

GObjectPtr<GTlsDatabase> TestCertificates::trust() const {
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(authorityFile_.c_str(), &error);
    if (!database) {
        std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot read the test authority: " + why);
    }
    return adopt(database);
}

GObjectPtr<GTlsCertificate> TestCertificates::server() const { return load(folder_, "server"); }

GObjectPtr<GTlsCertificate> TestCertificates::stranger() const { return load(folder_, "stranger"); }

}  // namespace brenlo::testing
