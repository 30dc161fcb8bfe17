// SPDX-License-Identifier: MIT
#include "network.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "command.h"

namespace fleet {

namespace {

const char kCutTable[] = "fleet-cut";
const char kBoxTable[] = "fleet-box";

bool runs(const std::vector<std::string>& args) {
    std::string out;
    return run_command(args, "", &out) == 0;
}

std::string first_line(const std::string& text) {
    const size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}

bool is_loopback(const std::string& host) {
    if (host == "localhost")
        return true;
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

std::string network_unavailable() {
    if (geteuid() != 0)
        return "network namespaces and nftables rules need root";
    if (!runs({"ip", "-V"}))
        return "the ip command (iproute2) is missing";
    if (!runs({"nft", "--version"}))
        return "the nft command (nftables) is missing";
    if (access("/proc/self/ns/net", F_OK) != 0)
        return "this kernel has no network namespaces";
    return "";
}

Network::Network() {
    std::random_device rd;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%05x", (rd() ^ static_cast<unsigned>(getpid())) & 0xfffff);
    tag_ = buf;
}

Network::~Network() { teardown(); }

std::string Network::gateway() const { return "10." + std::to_string(subnet_) + ".0.1"; }

std::string Network::box_address(int i) const {
    const int host = i + 2;
    return "10." + std::to_string(subnet_) + "." + std::to_string(host >> 8) + "." + std::to_string(host & 255);
}

bool Network::root(const std::vector<std::string>& args, const std::string& input, std::string& error) {
    std::string out;
    if (run_command(args, input, &out) == 0)
        return true;
    error = args[0] + ": " + first_line(out);
    return false;
}

// A /16 of 10.0.0.0/8 that no address or route of this machine touches.
bool Network::pick_subnet(std::string& error) {
    std::string routes, addresses;
    run_command({"ip", "-4", "route", "show", "table", "all"}, "", &routes);
    run_command({"ip", "-4", "-o", "addr", "show"}, "", &addresses);
    std::random_device rd;
    const int start = static_cast<int>(rd() % 56);
    for (int k = 0; k < 56; ++k) {
        const int s = 200 + (start + k) % 56;
        const std::string net = "10." + std::to_string(s) + ".";
        if (routes.find(net) == std::string::npos && addresses.find(net) == std::string::npos &&
            routes.find("10.0.0.0/8") == std::string::npos) {
            subnet_ = s;
            return true;
        }
    }
    error = "no free subnet among 10.200.0.0/16 to 10.255.0.0/16";
    return false;
}

// Two runs starting together may pick the same subnet: the bridge is made
// and the subnet checked again, and a run that finds it shared tries
// another.
bool Network::make_bridge(std::string& error) {
    const std::string br = bridge();
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!pick_subnet(error))
            return false;
        const std::string batch = "link add " + br + " type bridge\naddr add " + gateway() + "/16 dev " + br +
                                  "\nlink set " + br + " up\n";
        if (!root({"ip", "-batch", "-"}, batch, error))
            return false;
        bridge_made_ = true;
        std::string addresses;
        run_command({"ip", "-4", "-o", "addr", "show"}, "", &addresses);
        const std::string net = " 10." + std::to_string(subnet_) + ".";
        size_t uses = 0;
        for (size_t at = addresses.find(net); at != std::string::npos; at = addresses.find(net, at + 1))
            ++uses;
        if (uses == 1)
            return true;
        std::string ignored;
        run_command({"ip", "link", "del", br}, "", &ignored);
        bridge_made_ = false;
        usleep(static_cast<useconds_t>(std::random_device()() % 200000));
    }
    error = "no subnet of its own for the bridge after several tries";
    return false;
}

bool Network::setup(int n, std::string& error) {
    const std::string br = bridge();
    if (!make_bridge(error)) {
        teardown();
        return false;
    }
    // Loopback addresses may cross this bridge (and no other interface),
    // for the DNAT to brokers on 127.0.0.1.
    {
        std::ofstream f("/proc/sys/net/ipv4/conf/" + br + "/route_localnet");
        f << "1\n";
        if (!f.flush()) {
            error = "cannot set route_localnet on " + br;
            teardown();
            return false;
        }
    }
    const std::string table = "table ip fleet-" + tag_ +
                              " {\n chain pre {\n  type nat hook prerouting priority dstnat; policy accept;\n }\n}\n";
    if (!root({"nft", "-f", "-"}, table, error)) {
        teardown();
        return false;
    }
    table_made_ = true;
    std::string batch;
    for (int i = 0; i < n; ++i) {
        const std::string host_end = "fh-" + tag_ + "-" + std::to_string(i);
        batch += "netns add " + ns(i) + "\nlink add " + host_end + " type veth peer name eth0 netns " + ns(i) +
                 "\nlink set " + host_end + " master " + br + " up\n";
    }
    made_ = n;  // teardown removes what of it exists
    if (!root({"ip", "-batch", "-"}, batch, error)) {
        teardown();
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const std::string inside = "link set lo up\naddr add " + box_address(i) + "/16 dev eth0\nlink set eth0 up\n" +
                                   "route add default via " + gateway() + "\n";
        if (!root({"ip", "-n", ns(i), "-batch", "-"}, inside, error) || !box_nat(i, error)) {
            teardown();
            return false;
        }
    }
    cut_.assign(static_cast<size_t>(n), false);
    return true;
}

bool Network::box_nat(int i, std::string& error) {
    // Packets to a loopback address rewritten to the bridge leave by eth0
    // (route_localnet lets them) with the box's own address as source.
    if (!root({"ip", "netns", "exec", ns(i), "sysctl", "-qw", "net.ipv4.conf.eth0.route_localnet=1"}, "", error))
        return false;
    const std::string table = std::string("table ip ") + kBoxTable +
                              " {\n chain out {\n  type nat hook output priority -100; policy accept;\n }\n"
                              " chain post {\n  type nat hook postrouting priority 100; policy accept;\n"
                              "  oifname \"eth0\" ip saddr 127.0.0.0/8 masquerade\n }\n}\n";
    return root({"ip", "netns", "exec", ns(i), "nft", "-f", "-"}, table, error);
}

bool Network::reach(const std::string& host, int port, std::string& box_host, std::string& error) {
    if (!is_loopback(host)) {
        error = "the boxes reach brokers on this machine's loopback only (" + host +
                " is not; --no-netns runs the boxes in this machine's own network)";
        return false;
    }
    const std::string target = host == "localhost" ? "127.0.0.1" : host;
    // The boxes keep the broker's own name: a TLS broker's certificate is
    // made out to it, not to the bridge.
    box_host = host;
    for (int p : reached_)
        if (p == port)
            return true;  // one port, one broker
    const std::string dport = " tcp dport " + std::to_string(port) + " dnat to ";
    const std::string rule = "add rule ip fleet-" + tag_ + " pre iifname \"" + bridge() + "\" ip daddr " + gateway() +
                             dport + target + ":" + std::to_string(port) + "\n";
    if (!root({"nft", "-f", "-"}, rule, error))
        return false;
    // In each box, the broker's loopback address at its port goes to the
    // bridge (and from there to the broker by the rule above).
    const std::string inside = "add rule ip " + std::string(kBoxTable) + " out ip daddr " + target + dport +
                               gateway() + ":" + std::to_string(port) + "\n";
    for (int i = 0; i < made_; ++i)
        if (!root({"ip", "netns", "exec", ns(i), "nft", "-f", "-"}, inside, error))
            return false;
    reached_.push_back(port);
    return true;
}

bool Network::cut(int i, bool on, std::string& error) {
    if (i < 0 || i >= static_cast<int>(cut_.size()))
        return false;
    if (cut_[static_cast<size_t>(i)] == on)
        return true;
    // Only the box's link to the bridge: its own loopback (services talking
    // to each other) is not the tunnel's.
    const std::string rules = on ? std::string("table inet ") + kCutTable +
                                       " {\n chain in {\n  type filter hook input priority 0; policy accept;\n"
                                       "  iifname \"eth0\" drop\n }\n chain out {\n"
                                       "  type filter hook output priority 0; policy accept;\n"
                                       "  oifname \"eth0\" drop\n }\n}\n"
                                 : std::string("delete table inet ") + kCutTable + "\n";
    if (!root({"ip", "netns", "exec", ns(i), "nft", "-f", "-"}, rules, error))
        return false;
    cut_[static_cast<size_t>(i)] = on;
    return true;
}

void Network::teardown() {
    std::string ignored;
    if (made_ > 0) {
        std::string batch;
        for (int i = 0; i < made_; ++i)
            batch += "netns del " + ns(i) + "\n";
        // -force: go on past a namespace that was never made.
        run_command({"ip", "-force", "-batch", "-"}, batch, &ignored);
        made_ = 0;
    }
    if (table_made_) {
        run_command({"nft", "delete", "table", "ip", "fleet-" + tag_}, "", &ignored);
        table_made_ = false;
    }
    if (bridge_made_) {
        run_command({"ip", "link", "del", bridge()}, "", &ignored);
        bridge_made_ = false;
    }
    cut_.clear();
    reached_.clear();
}

}  // namespace fleet
