/*
 * Runs the client side of TLS over a socket that the caller has connected and polls itself. One
 * TlsContext holds the settings and certificates; Load must succeed before a TlsSession is built
 * from it. A session then goes through Handshake, repeated until it returns 1, before Write and
 * PeerClosed are of use, and Shutdown comes last. No call waits: when OpenSSL needs the socket,
 * Handshake and Write return 0 with the poll events to wait for.
 */
#include "forward/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

namespace veltview {
namespace {

// Takes the oldest queued error, usually the cause, and drops the rest, since a leftover entry
// would mislead the next SSL_get_error on this thread.
std::string OpenSslError(const char *what) {
    unsigned long e = ERR_get_error();
    std::string s = what;
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        s += ": ";
        s += buf;
    }
    ERR_clear_error();
    return s;
}

// The buffer fits the larger case, the 16 bytes of an IPv6 address. An address in brackets does
// not parse and counts as a name.
bool IsAddress(const std::string &host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

struct TlsContext::Impl {
    SSL_CTX *ctx = nullptr;
};

TlsContext::TlsContext() : impl_(std::make_unique<Impl>()) {}

TlsContext::~TlsContext() {
    if (impl_->ctx != nullptr) SSL_CTX_free(impl_->ctx);
}

bool TlsContext::Load(const ForwardOptions &options, std::string &error) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        error = OpenSslError("cannot set up TLS");
        return false;
    }
    // Owned from here on, so the destructor frees it when a later step fails.
    impl_->ctx = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Write may take part of the data, say 16384 of 40000 bytes, and a repeated write may pass the
    // same bytes from another address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A collector that closes after the last message without ending TLS has
    // still read it all (a collector with unread data resets instead).
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!options.tlsCa.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, options.tlsCa.c_str(), nullptr) != 1) {
            error = OpenSslError(("--tls-ca \"" + options.tlsCa + "\": cannot read the CA certificates").c_str());
            return false;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        error = OpenSslError("cannot read the system's certificate store");
        return false;
    }
    if (!options.tlsCert.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx, options.tlsCert.c_str()) != 1) {
            error = OpenSslError(("--tls-cert \"" + options.tlsCert + "\": cannot read the certificate").c_str());
            return false;
        }
        // The certificate is loaded first, so OpenSSL may already refuse a key that does not
        // belong to it. That case is told apart from an unreadable file to give the right message.
        bool loaded = SSL_CTX_use_PrivateKey_file(ctx, options.tlsKey.c_str(), SSL_FILETYPE_PEM) == 1;
        bool mismatch = !loaded && ERR_GET_REASON(ERR_peek_error()) == X509_R_KEY_VALUES_MISMATCH;
        if (!loaded && !mismatch) {
            error = OpenSslError(("--tls-key \"" + options.tlsKey + "\": cannot read the key").c_str());
            return false;
        }
        if (mismatch || SSL_CTX_check_private_key(ctx) != 1) {
            error = "--tls-key \"" + options.tlsKey + "\" is not the key of --tls-cert \"" + options.tlsCert + "\"";
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

struct TlsSession::Impl {
    SSL *ssl = nullptr;
    int fd = -1;
};

TlsSession::TlsSession(TlsContext &context, int fd, const std::string &host) : impl_(std::make_unique<Impl>()) {
    impl_->fd = fd;
    SSL *ssl = SSL_new(context.impl_->ctx);
    // Handshake reports the missing session.
    if (ssl == nullptr) return;
    impl_->ssl = ssl;
    // The descriptor stays the caller's: SSL_free does not close it.
    SSL_set_fd(ssl, fd);
    // An address is matched against the certificate's IP entries and sends no server name, which
    // may only be a DNS name.
    if (IsAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // A certificate for "*" as a whole label still matches, one for "log*" does not.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
    }
}

TlsSession::~TlsSession() {
    if (impl_->ssl != nullptr) SSL_free(impl_->ssl);
}

namespace {

// What an SSL call's failure asks for: 0 with events to wait for, -1 broken.
int Failure(SSL *ssl, int rc, short &events, std::string &why, const char *doing) {
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ) {
        events = POLLIN;
        return 0;
    }
    if (e == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
        return 0;
    }
    if (e == SSL_ERROR_ZERO_RETURN) {
        why = std::string(doing) + ": the collector ended TLS";
    } else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        // An errno of 0 means end of stream, which holds only because the callers zero errno
        // before the SSL call.
        why = std::string(doing) + ": " + (errno != 0 ? std::strerror(errno) : "the collector closed the connection");
    } else {
        why = OpenSslError(doing);
        return -1;
    }
    ERR_clear_error();
    return -1;
}

} // namespace

int TlsSession::Handshake(short &events, std::string &why) {
    SSL *ssl = impl_->ssl;
    if (ssl == nullptr) {
        why = OpenSslError("cannot start TLS");
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(ssl);
    if (rc == 1) return 1;
    // Stays X509_V_OK while the handshake merely waits for the socket, so an unfinished step falls
    // through to Failure.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        // Refused before a byte of a message went out.
        why = std::string("the collector's certificate does not verify: ") +
              X509_verify_cert_error_string(verify) + "; nothing is sent to it";
        ERR_clear_error();
        return -1;
    }
    return Failure(ssl, rc, events, why, "TLS handshake failed");
}

ssize_t TlsSession::Write(const char *data, size_t size, short &events, std::string &why) {
    ERR_clear_error();
    errno = 0;
    size_t written = 0;
    // After a return of 0 the next call must offer the same bytes again.
    int rc = SSL_write_ex(impl_->ssl, data, size, &written);
    if (rc == 1) return static_cast<ssize_t>(written);
    return Failure(impl_->ssl, rc, events, why, "TLS write failed");
}

int TlsSession::PeerClosed() {
    char buf[512];
    for (;;) {
        ERR_clear_error();
        errno = 0;
        size_t got = 0;
        int rc = SSL_read_ex(impl_->ssl, buf, sizeof buf, &got);
        if (rc == 1) continue; // a collector may send a session ticket, never a reply
        int e = SSL_get_error(impl_->ssl, rc);
        ERR_clear_error();
        // Nothing left to read: the connection is still up.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
        return e == SSL_ERROR_ZERO_RETURN ? 1 : -1;
    }
}

void TlsSession::Shutdown() {
    ERR_clear_error();
    SSL_shutdown(impl_->ssl);
    ERR_clear_error();
}

} // namespace veltview
