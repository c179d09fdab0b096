#include "bbs/metrics.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "bbs/connection/descriptors.h"
#include "bbs/host.h"
#include "bbs/log/log.h"
#include "bbs/sessions/node.h"
#include "bbs/web/web_server.h"

namespace bbs {

namespace {

void family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void sample(std::string& out, const char* name, std::uint64_t value, const std::string& labels = {})
{
    out += name;
    out += labels;
    out += " " + std::to_string(value) + "\n";
}

std::string label(const char* key, std::string_view value) { return std::string("{") + key + "=\"" + std::string(value) + "\"}"; }

std::uint64_t opendescriptors()
{
    std::error_code ec;
    std::uint64_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n > 0 ? n - 1 : 0;  // the listing's own
}

}  // namespace

std::string metricstext(Host& host, const WebServer* web)
{
    Callers& callers = host.callers();
    std::map<std::string, std::uint64_t> bytransport{{"telnet", 0}, {"ssh", 0}, {"web", 0}};
    std::uint64_t inuse = 0;
    const int nodes = callers.nodecount();
    for (int i = 0; i < nodes; ++i) {
        Node& n = callers.node(i);
        if (n.conn) {
            std::string t = n.conn->transport();   // "SSH" as the sysop's who-list shows it
            std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            ++bytransport[t];
        }
        if (n.conn || n.door() != 0) ++inuse;
    }
    const auto f = callers.figures();
    const AddressGate& gate = callers.gate();
    const std::size_t limit = descriptorlimit();

    std::string out;
    family(out, "orvane_callers", "gauge", "Callers on a node, by transport.");
    for (const auto& [t, c] : bytransport) sample(out, "orvane_callers", c, label("transport", t));
    family(out, "orvane_nodes", "gauge", "Nodes in use (a caller or a door on it) and free.");
    sample(out, "orvane_nodes", inuse, label("state", "in_use"));
    sample(out, "orvane_nodes", static_cast<std::uint64_t>(nodes) - inuse, label("state", "free"));
    family(out, "orvane_doors_running", "gauge", "Door processes running, child tasks too.");
    sample(out, "orvane_doors_running", host.doors().count());
    family(out, "orvane_doors_started_total", "counter", "Door processes started.");
    sample(out, "orvane_doors_started_total", host.doors().started());
    family(out, "orvane_logons_total", "counter", "Logons.");
    sample(out, "orvane_logons_total", f.logons);
    family(out, "orvane_failed_signins_total", "counter", "Failed sign-ins on every transport.");
    sample(out, "orvane_failed_signins_total", failedsignins());
    family(out, "orvane_keys_relayed_total", "counter", "Bytes callers typed that the host took in.");
    sample(out, "orvane_keys_relayed_total", f.keys);
    family(out, "orvane_turned_away_total", "counter", "Connections turned away, by reason.");
    sample(out, "orvane_turned_away_total", f.nodesbusy, label("reason", "nodes_busy"));
    sample(out, "orvane_turned_away_total", f.banned, label("reason", "banned"));
    sample(out, "orvane_turned_away_total", gate.refusedopen(), label("reason", "address_open"));
    sample(out, "orvane_turned_away_total", gate.refusedrate(), label("reason", "address_rate"));
    sample(out, "orvane_turned_away_total", web ? web->refusedaddress() : 0, label("reason", "web_address"));
    sample(out, "orvane_turned_away_total", web ? web->refusedfull() : 0, label("reason", "web_full"));
    family(out, "orvane_descriptors", "gauge", "Descriptors: the limit, the reserve kept for nodes and doors, open now.");
    sample(out, "orvane_descriptors", limit, label("kind", "limit"));
    sample(out, "orvane_descriptors", descriptorreserve(nodes, limit), label("kind", "reserve"));
    sample(out, "orvane_descriptors", opendescriptors(), label("kind", "open"));
    return out;
}

}  // namespace bbs
