// The host's figures in Prometheus' text format (version 0.0.4), served at
// /metrics by --metrics (bbs/web/metrics_server.h). Counters (`_total`)
// count since the host started; the rest are gauges read at the scrape:
//   orvane_callers{transport}            callers on a node, by telnet, ssh, web
//   orvane_nodes{state}                  nodes in use (a caller or a door) and free
//   orvane_doors_running                 door processes (child tasks too)
//   orvane_doors_started_total           door processes started
//   orvane_logons_total                  logons
//   orvane_failed_signins_total          failed sign-ins, every transport (the
//                                        lines contrib/fail2ban reads)
//   orvane_keys_relayed_total            bytes callers typed that the host took in
//   orvane_turned_away_total{reason}     connections turned away: nodes_busy,
//                                        banned (a sysop's ban),
//                                        address_open (at --max-per-address),
//                                        address_rate (too many new ones),
//                                        web_address and web_full (the web
//                                        side's own bounds)
//   orvane_descriptors{kind}             limit, reserve (kept for nodes and
//                                        doors), open
// Reading them costs the key path nothing: each is a plain counter where the
// event happens, or counted at the scrape.
#pragma once
#include <string>

namespace bbs {

class Host;
class WebServer;

std::string metricstext(Host& host, const WebServer* web);

}  // namespace bbs
