#include "tests/e2e/test_cert.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tlstest {

namespace {

std::string shell(const std::string& cmd)
{
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::string out;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (pclose(p) != 0) throw std::runtime_error(cmd + " failed: " + out);
    return out;
}

// A blocking TCP connection to 127.0.0.1:port, reads bounded by a generous
// deadline so that a host that hangs fails the test instead of holding it.
int connectto(std::uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

}  // namespace

TestCert makecert(const std::filesystem::path& dir, const std::string& name, const std::string& cn)
{
    TestCert c{dir / (name + "-cert.pem"), dir / (name + "-key.pem"), {}};
    shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=" + cn +
          "' -addext subjectAltName=IP:127.0.0.1 -keyout '" + c.key.string() + "' -out '" + c.cert.string() + "'");
    c.spki = shell("openssl x509 -in '" + c.cert.string() +
                   "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64 -w0");
    return c;
}

TlsVisit visit(std::uint16_t port, const TlsClient& client)
{
    TlsVisit v;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Old protocols are only offered here to see that the host refuses them.
    SSL_CTX_set_security_level(ctx, 0);
    if (client.minversion) SSL_CTX_set_min_proto_version(ctx, client.minversion);
    if (client.maxversion) SSL_CTX_set_max_proto_version(ctx, client.maxversion);
    if (!client.ciphers.empty()) SSL_CTX_set_cipher_list(ctx, client.ciphers.c_str());
    int fd = connectto(port);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        v.shook = true;
        v.version = SSL_get_version(ssl);
        if (X509* x = SSL_get1_peer_certificate(ssl)) {
            char cn[256] = "";
            X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
            v.subject = cn;
            X509_free(x);
        }
        if (!client.request.empty()) {
            SSL_write(ssl, client.request.data(), static_cast<int>(client.request.size()));
            char buf[4096];
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) v.answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    return v;
}

std::string plainexchange(std::uint16_t port, const std::string& request)
{
    int fd = connectto(port);
    std::string out;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

}  // namespace tlstest
