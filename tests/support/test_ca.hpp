#pragma once
// A certificate authority of the tests' own, made with the openssl command in a
// fresh temporary folder, and the server certificates it signs. Made and used
// on the test's thread; shared() is made once per process.
#include "support/files.hpp"

#include <string>

namespace vqtest {

// A server certificate and its key, as PEM files.
struct TlsFiles {
    std::string certificateChain;  // the server certificate (and intermediates)
    std::string privateKey;
};

class TestCa {
public:
    TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string caFile() const;  // the CA certificate (PEM)

    // A server certificate signed by the CA whose subjectAltName is san (for
    // instance "DNS:localhost,IP:127.0.0.1"); name is a file stem.
    TlsFiles issue(const std::string& name, const std::string& san) const;
    // A certificate for san signed by a CA of its own that caFile() does not hold.
    TlsFiles issueUntrusted(const std::string& name, const std::string& san) const;

    // One CA for the whole test process, with server() for 127.0.0.1 and
    // "localhost" and wrong() for another host name.
    static const TestCa& shared();
    const TlsFiles& server() const { return server_; }
    const TlsFiles& wrong() const { return wrong_; }

private:
    void makeCa(const std::string& stem) const;
    TlsFiles sign(const std::string& caStem, const std::string& name, const std::string& san) const;

    TempDir dir_{"vqca"};
    TlsFiles server_;
    TlsFiles wrong_;
};

}  // namespace vqtest
