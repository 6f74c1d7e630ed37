#pragma once
// GnuTLS, loaded at its first use (util/platform/shared_library.hpp). Linked the usual way it
// costs every start of every program that links util/tls (the command-line client included)
// its chain of nine libraries and its set-up, though most runs never open a TLS connection.
// Every call into GnuTLS from util/tls goes through this table; a missing library ends the
// process as the loader would have at exec.

#include <gnutls/gnutls.h>

namespace wendro::tls {

// The functions util/tls calls, each named as GnuTLS names it without "gnutls_".
#define WENDRO_GNUTLS_FUNCTIONS(X)                                                                                 \
  X(alert_send) X(alert_send_appropriate) X(alpn_get_selected_protocol) X(alpn_set_protocols) X(bye)                \
  X(certificate_allocate_credentials) X(certificate_free_credentials) X(certificate_get_peers)                     \
  X(certificate_server_set_request) X(certificate_set_rawpk_key_mem) X(certificate_set_x509_key_mem2)              \
  X(certificate_set_x509_system_trust) X(certificate_set_x509_trust_file) X(server_name_set)                       \
  X(session_set_verify_cert)                                                                                       \
  X(certificate_type_get2) X(credentials_set) X(deinit) X(error_is_fatal) X(handshake) X(handshake_set_timeout)    \
  X(init) X(priority_deinit) X(priority_init) X(priority_protocol_list) X(priority_set) X(record_check_pending)    \
  X(record_get_max_size) X(record_recv) X(record_send) X(session_get_ptr) X(session_set_ptr)                       \
  X(session_set_verify_function) X(sign_algorithm_get) X(sign_algorithm_get_client) X(strerror)                    \
  X(transport_set_ptr) X(transport_set_pull_function) X(transport_set_pull_timeout_function)                       \
  X(transport_set_push_function)

struct GnuTlsLibrary {
#define WENDRO_GNUTLS_MEMBER(name) decltype(&::gnutls_##name) name = nullptr;
  WENDRO_GNUTLS_FUNCTIONS(WENDRO_GNUTLS_MEMBER)
#undef WENDRO_GNUTLS_MEMBER
};

// The table, loaded by the first caller (the others wait for it).
const GnuTlsLibrary& gnutls();

}  // namespace wendro::tls
