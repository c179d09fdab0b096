/*
 * Hands the header's algorithm lists to libssh, compression on a session and the rest on the
 * listener.
 */
#include "bbs/ssh/ssh_algorithms.h"

namespace bbs {

std::string setalgorithms(ssh_bind bind)
{
    struct Setting {
        ssh_bind_options_e option;
        const char* value;
        const char* what;
    };
    // Ciphers and MACs are set for each direction apart (C_S from the client, S_C to it), so those
    // lists stand twice.
    const Setting settings[] = {
        {SSH_BIND_OPTIONS_KEY_EXCHANGE, kSshKeyExchange, "key exchange"},
        {SSH_BIND_OPTIONS_CIPHERS_C_S, kSshCiphers, "ciphers"},
        {SSH_BIND_OPTIONS_CIPHERS_S_C, kSshCiphers, "ciphers"},
        {SSH_BIND_OPTIONS_HMAC_C_S, kSshMacs, "MACs"},
        {SSH_BIND_OPTIONS_HMAC_S_C, kSshMacs, "MACs"},
        {SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kSshHostKeys, "host key algorithms"},
    };
    // Stops at the first refusal, which leaves the earlier settings in place on the listener.
    for (const auto& s : settings)
        if (ssh_bind_options_set(bind, s.option, s.value) != SSH_OK)
            return std::string("cannot set the ") + s.what + " (" + s.value + "): " + ssh_get_error(bind);
    return {};
}

void setsessionalgorithms(ssh_session session)
{
    ssh_options_set(session, SSH_OPTIONS_COMPRESSION_C_S, kSshCompression);
    ssh_options_set(session, SSH_OPTIONS_COMPRESSION_S_C, kSshCompression);
}

}  // namespace bbs
