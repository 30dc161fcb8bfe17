// SPDX-License-Identifier: MIT
// The fleet's network: a bridge of its own in this machine's namespace, a
// network namespace per box joined to it by a veth pair, and the rules
// that let the boxes reach brokers on this machine's loopback and that cut
// boxes off.
//
// Brokers on 127.0.0.0/8 are reached from the boxes by their own address,
// so that a TLS broker's certificate still names what the box dialled: a
// NAT rule in each box sends the broker's address and port to the bridge,
// where a DNAT rule of the run's own nftables table rewrites the bridge's
// address, at the broker's port, to the broker's (route_localnet on the
// run's bridge and the boxes' links only, so loopback addresses may travel
// them). The kernel does the work: no
// copy of the traffic in fleet-sim, and the broker sees each box's own
// address. A cut-off is a drop rule in the box's own namespace, both ways:
// no reset, the connection goes silent as in a tunnel.
//
// Names carry a tag of the run (the bridge fb-TAG, namespaces fs-TAG-N,
// the host ends fh-TAG-N, the table fleet-TAG), and the subnet is one no
// route of this machine uses yet, so two runs never meet. Everything made
// is removed by teardown(), which the destructor calls too.
#ifndef FLEET_NETWORK_H
#define FLEET_NETWORK_H

#include <string>
#include <vector>

namespace fleet {

// Why the machine cannot make the network (not root, no ip, no network
// namespaces, no nft), or empty when it can.
std::string network_unavailable();

class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The bridge and n namespaces; false with error set (what was made is
    // removed again).
    bool setup(int n, std::string& error);
    // The address and port the boxes use for a broker this machine reaches
    // at host:port; false when host is not a loopback address.
    bool reach(const std::string& host, int port, std::string& box_host, std::string& error);
    // Drops (on) or lets through again (off) every packet of box i.
    bool cut(int i, bool on, std::string& error);
    void teardown();

    const std::string& tag() const { return tag_; }
    std::string bridge() const { return "fb-" + tag_; }
    std::string ns(int i) const { return "fs-" + tag_ + "-" + std::to_string(i); }
    std::string box_address(int i) const;
    std::string gateway() const;
    int boxes() const { return made_; }

private:
    bool pick_subnet(std::string& error);
    bool make_bridge(std::string& error);
    bool box_nat(int i, std::string& error);
    bool root(const std::vector<std::string>& args, const std::string& input, std::string& error);

    std::string tag_;
    int subnet_ = -1;  // 10.SUBNET.0.0/16
    int made_ = 0;
    bool bridge_made_ = false, table_made_ = false;
    std::vector<bool> cut_;
    std::vector<int> reached_;
};

}  // namespace fleet

#endif
