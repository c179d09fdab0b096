#include "bbs/web/web_tls.h"

// Asio's OpenSSL stream compiled once, here, as the rest of Asio is in
// bbs/asio.cpp: only the web side uses it.
#include <boost/asio/ssl/impl/src.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <variant>

namespace bbs {

namespace {

// OpenSSL's reason for the last failure, for a one-line message.
std::string opensslwhy()
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    const char* r = ERR_reason_error_string(e);
    return r ? r : "error " + std::to_string(e);
}

std::string asn1time(const ASN1_TIME* t)
{
    BIO* b = BIO_new(BIO_s_mem());
    if (!b) return "?";
    ASN1_TIME_print(b, t);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n > 0 ? n : 0));
    BIO_free(b);
    return out;
}

struct Made {
    std::shared_ptr<asio::ssl::context> context;
    std::string about;
};

// A server context of the pair, or the reason it cannot be one.
std::variant<Made, std::string> make(const std::filesystem::path& cert, const std::filesystem::path& key)
{
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* c = ctx->native_handle();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_cipher_list(c, kTlsCiphers) != 1) return "the cipher list: " + opensslwhy();
    if (SSL_CTX_set1_groups_list(c, kTlsGroups) != 1) return "the key exchange groups: " + opensslwhy();
    SSL_CTX_set_dh_auto(c, 1);
    if (SSL_CTX_use_certificate_chain_file(c, cert.c_str()) != 1)
        return "--web-cert '" + cert.string() + "': " + opensslwhy();
    if (SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM) != 1)
        return "--web-key '" + key.string() + "': " + opensslwhy();
    if (SSL_CTX_check_private_key(c) != 1)
        return "--web-key '" + key.string() + "' is not the key of --web-cert '" + cert.string() + "'";
    std::string about;
    if (X509* x = SSL_CTX_get0_certificate(c)) {
        char subject[256] = "";
        X509_NAME_oneline(X509_get_subject_name(x), subject, sizeof subject);
        about = std::string(subject) + ", valid until " + asn1time(X509_get0_notAfter(x));
    }
    return Made{std::move(ctx), std::move(about)};
}

}  // namespace

WebTls::WebTls(std::filesystem::path cert, std::filesystem::path key) : cert_(std::move(cert)), key_(std::move(key))
{
    auto made = make(cert_, key_);
    if (auto* why = std::get_if<std::string>(&made)) throw std::runtime_error(*why);
    auto& m = std::get<Made>(made);
    context_ = std::move(m.context);
    about_ = std::move(m.about);
}

std::optional<std::string> WebTls::reload()
{
    auto made = make(cert_, key_);
    if (auto* why = std::get_if<std::string>(&made)) return *why;
    auto& m = std::get<Made>(made);
    context_ = std::move(m.context);
    about_ = std::move(m.about);
    return std::nullopt;
}

}  // namespace bbs
