// TLS on the web port (--web-cert, --web-key) with certificates the test
// makes: which protocols and ciphers the port takes, the page over HTTPS, a
// plain HTTP client told in one line, a renewal on SIGHUP (and a broken one
// that leaves the pair in use), and bad files at the start. The page and a
// call in a browser over TLS are in web_browser_test.cpp.
#include "tests/e2e/e2e.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "tests/e2e/test_cert.h"

namespace {

namespace fs = std::filesystem;
using tlstest::TestCert;
using tlstest::TlsClient;

class WebTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl command to make a certificate";
        char d[] = "/tmp/orvane-tls-XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir = d;
        a = tlstest::makecert(dir, "a", "orvane-test-a");
        b = tlstest::makecert(dir, "b", "orvane-test-b");
        // The files the host reads, as an ACME client keeps them under one name.
        cert = dir / "cert.pem";
        key = dir / "key.pem";
        fs::copy_file(a.cert, cert);
        fs::copy_file(a.key, key);
    }
    void TearDown() override
    {
        host.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    void start()
    {
        host.emplace(HostOptions{.extra = {"--web-cert", cert.string(), "--web-key", key.string()}, .web = true});
    }
    std::string get() const
    {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->webport()) + "\r\nConnection: close\r\n\r\n";
    }

    fs::path dir;
    TestCert a, b;
    fs::path cert, key;
    std::optional<HostProcess> host;
};

struct Offer {
    const char* name;
    int minversion, maxversion;
    const char* ciphers;
    const char* taken;   // the version agreed, nullptr: refused
};
void PrintTo(const Offer& o, std::ostream* os) { *os << o.name; }

class WebTlsOffer : public WebTls, public ::testing::WithParamInterface<Offer> {};

TEST_P(WebTlsOffer, IsTakenOnlyForTls12Or13WithTheIntermediateCiphers)
{
    start();
    const Offer& o = GetParam();
    auto v = tlstest::visit(host->webport(), TlsClient{o.minversion, o.maxversion, o.ciphers, get()});
    if (!o.taken) {
        EXPECT_FALSE(v.shook) << v.version;
        return;
    }
    ASSERT_TRUE(v.shook);
    EXPECT_EQ(v.version, o.taken);
    EXPECT_EQ(v.subject, "orvane-test-a");
    EXPECT_THAT(v.answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n")) << v.answer;
    EXPECT_THAT(v.answer, HasSubstr("<!doctype html>")) << v.answer;
}

INSTANTIATE_TEST_SUITE_P(
    Offers, WebTlsOffer,
    ::testing::Values(Offer{"tls13", TLS1_3_VERSION, TLS1_3_VERSION, "", "TLSv1.3"},
                      Offer{"tls12_ecdhe_aes128_gcm", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256",
                            "TLSv1.2"},
                      Offer{"tls12_ecdhe_chacha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305",
                            "TLSv1.2"},
                      Offer{"tls12_cbc", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384",
                            nullptr},
                      Offer{"tls11", TLS1_1_VERSION, TLS1_1_VERSION, "", nullptr},
                      Offer{"tls10", TLS1_VERSION, TLS1_VERSION, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebTls, APlainHttpRequestIsAnsweredInOneLineAndTheConnectionClosed)
{
    start();
    const std::string out = tlstest::plainexchange(host->webport(), get());
    EXPECT_THAT(out, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n")) << out;
    EXPECT_THAT(out, ::testing::EndsWith("\r\n\r\nThis port takes HTTPS only: open it with https://\n")) << out;
    // And the port still takes TLS.
    EXPECT_TRUE(tlstest::visit(host->webport(), TlsClient{}).shook);
}

// A renewal as an ACME client makes it: new files under the same names,
// then SIGHUP. Until both are new, the pair does not match: the old stays.
TEST_F(WebTls, ARenewedCertificateIsServedAfterSighupAndAHalfRenewedPairLeavesTheOldInUse)
{
    start();
    EXPECT_TRUE(host->waitlog("web: TLS with /CN=orvane-test-a, valid until")) << host->log();
    EXPECT_EQ(tlstest::visit(host->webport(), TlsClient{}).subject, "orvane-test-a");

    fs::copy_file(b.cert, cert, fs::copy_options::overwrite_existing);
    ASSERT_EQ(kill(host->pid(), SIGHUP), 0);
    EXPECT_TRUE(host->waitlog("web: certificate not read again: --web-key '" + key.string() + "'")) << host->log();
    EXPECT_TRUE(host->waitlog("; the one in use stays")) << host->log();
    EXPECT_EQ(tlstest::visit(host->webport(), TlsClient{}).subject, "orvane-test-a");

    fs::copy_file(b.key, key, fs::copy_options::overwrite_existing);
    ASSERT_EQ(kill(host->pid(), SIGHUP), 0);
    EXPECT_TRUE(host->waitlog("web: certificate read again (SIGHUP): /CN=orvane-test-b, valid until")) << host->log();
    auto v = tlstest::visit(host->webport(), TlsClient{.request = get()});
    EXPECT_EQ(v.subject, "orvane-test-b");
    EXPECT_THAT(v.answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
}

TEST_F(WebTls, AMissingFileOrAKeyOfAnotherCertificateStopsTheStartAndHalfAPairIsABadCommandLine)
{
    const std::string bin = std::string(ORVANE_BIN_DIR) + "/orvane --listen 127.0.0.1:0 --door-dir /tmp --data '" +
                            (dir / "data").string() + "' ";
    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    const fs::path missing = dir / "missing.pem";
    for (const Case& c : {
             Case{"--web 127.0.0.1:0 --web-cert '" + missing.string() + "' --web-key '" + key.string() + "'", 1,
                  "orvane: --web-cert '" + missing.string() + "': "},
             Case{"--web 127.0.0.1:0 --web-cert '" + a.cert.string() + "' --web-key '" + b.key.string() + "'", 1,
                  "orvane: --web-key '" + b.key.string() + "'"},
             Case{"--web 127.0.0.1:0 --web-cert '" + cert.string() + "'", 2, "--web-cert needs --web-key"},
             Case{"--web-cert '" + cert.string() + "' --web-key '" + key.string() + "'", 2,
                  "--web-cert and --web-key need --web ADDR:PORT"},
         }) {
        auto [status, said] = run(bin + c.args);
        EXPECT_EQ(status, c.status) << c.args << "\n" << said;
        EXPECT_THAT(said, HasSubstr(c.says)) << c.args;
        EXPECT_THAT(said, Not(HasSubstr("started"))) << c.args;
    }
}

}  // namespace
