/*
 * Makes a throwaway certificate authority with the openssl command line inside the object's
 * temporary folder, and issues server certificates from it. The constructor makes the "ca" key and
 * self-signed certificate. issue() signs with that CA, while issueUntrusted() first makes a
 * separate CA and signs with that one, so the result does not chain to caFile(). Each signing
 * writes an extension file, a key, a request and the signed PEM, all named by the stem. shared()
 * builds one instance per process and issues its "server" and "wrong" certificates on the first
 * call.
 */
#include "support/test_ca.hpp"

#include "support/process.hpp"

#include <stdexcept>

namespace vqtest {

TestCa::TestCa() { makeCa("ca"); }

std::string TestCa::caFile() const { return (folder() / "ca.pem").string(); }

void TestCa::makeCa(const std::string& stem) const {
    const std::string base = (folder() / stem).string();
    // The keys are P-256 EC with no passphrase (-nodes) and last two days. CA:TRUE plus
    // keyCertSign let this certificate sign others. All output is discarded, so the exit status is
    // the only sign of failure.
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                            " -subj '/CN=vq test " + stem + "' -keyout '" + base + ".key' -out '" + base + ".pem'"
                            " -addext 'basicConstraints=critical,CA:TRUE'"
                            " -addext 'keyUsage=critical,keyCertSign,cRLSign' >/dev/null 2>&1";
    // Throwing here stops a test before it uses key or PEM files that were never written.
    if (runCommand(cmd) != 0) throw std::runtime_error("openssl could not make the CA " + stem);
}

TlsFiles TestCa::sign(const std::string& caStem, const std::string& name, const std::string& san) const {
    const std::string base = (folder() / name).string();
    const std::string ca = (folder() / caStem).string();
    // The .ext file gives the leaf its subjectAltName from san, marks it as no CA, and limits it
    // to server authentication.
    writeFile(base + ".ext", "subjectAltName=" + san +
                                 "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                 "extendedKeyUsage=serverAuth\n");
    // The && lets the signing run only after the key and the request exist. -CAcreateserial writes
    // a serial file beside the CA when none is there.
    const std::string cmd = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
                            "' -keyout '" + base + ".key' -out '" + base + ".csr' >/dev/null 2>&1 && "
                            "openssl x509 -req -days 2 -in '" + base + ".csr' -CA '" + ca + ".pem' -CAkey '" + ca +
                            ".key' -CAcreateserial -extfile '" + base + ".ext' -out '" + base +
                            ".pem' >/dev/null 2>&1";
    if (runCommand(cmd) != 0) throw std::runtime_error("openssl could not sign " + name);
    return TlsFiles{base + ".pem", base + ".key"};
}

TlsFiles TestCa::issue(const std::string& name, const std::string& san) const { return sign("ca", name, san); }

TlsFiles TestCa::issueUntrusted(const std::string& name, const std::string& san) const {
    // The stem contains name, so each untrusted certificate gets a CA of its own.
    const std::string stem = "other-ca-" + name;
    makeCa(stem);
    return sign(stem, name, san);
}

const TestCa& TestCa::shared() {
    static TestCa ca;
    // The lambda runs once, at the first call of shared(), under the language's guarded static
    // initialisation; issued only triggers it.
    static const bool issued = [] {
        ca.server_ = ca.issue("server", "IP:127.0.0.1,DNS:localhost");
        ca.wrong_ = ca.issue("wrong", "DNS:wrong.invalid");
        return true;
    }();
    (void)issued;
    return ca;
}

}  // namespace vqtest
