#include "bbs/listeners.h"

#include <stdexcept>
#include <string>

#include "bbs/ssh/ssh_listener.h"
#include "bbs/telnet/telnet_listener.h"
#include "bbs/web/web_server.h"
#include "bbs/web/web_tls.h"

namespace bbs {

Listeners::Listeners(asio::io_context& io, Reception& reception, const Options& options)
    : io_(io), reception_(reception), options_(options), telnet_(std::make_unique<TelnetListener>(io, reception))
{
}

Listeners::~Listeners() = default;

Listener& Listeners::telnet() { return telnet_->listener(); }

const Listeners::Bound& Listeners::listen(std::shared_ptr<const WebFiles> page, SignIn* signin)
{
    try {
        bound_.telnet = telnet_->listen(options_.address, options_.port);
        if (options_.ssh) {
            ssh_ = std::make_unique<SshListener>(io_, reception_,
                                                 SshListener::Setup{
                                                     .datadir = options_.datadir,
                                                     .logontime = std::chrono::seconds(options_.logontimeout),
                                                     .signin = signin,
                                                 });
            try {
                bound_.ssh = ssh_->listen(options_.sshaddress, options_.sshport);
            } catch (const ListenError& e) {
                throw std::runtime_error("--ssh " + options_.sshaddress + ":" + std::to_string(options_.sshport) + ": " +
                                         e.reason());
            }
        }
        if (options_.webaddress) {
            web_ = std::make_unique<WebServer>(io_, reception_, std::move(page), options_.weborigins);
            if (!options_.webcert.empty()) web_->usetls(std::make_unique<WebTls>(options_.webcert, options_.webkey));
            bound_.web = web_->listen(*options_.webaddress, options_.webport);
        }
    } catch (...) {
        close();
        throw;
    }
    return bound_;
}

void Listeners::close()
{
    telnet_->close();
    if (ssh_) ssh_->close();
    if (web_) web_->close();
}

}  // namespace bbs
