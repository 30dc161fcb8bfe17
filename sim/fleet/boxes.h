// SPDX-License-Identifier: MIT
// The boxes: each box-sim on one of the scenarios (round robin), shifted
// per box (its start time and its route moved, its own seed) so no two
// boxes drive the same trip, with uplinkd (and telkd and morad where asked)
// inside it through box-sim's --run, in the box's network namespace when
// there is one. Each box has a folder of its own: its configurations, its
// store, its logs.
//
// Inside box-sim, sim/fleet/fleet-box starts the services and keeps
// uplinkd running: a power cut is uplinkd killed with SIGKILL, and
// fleet-box starts it again (the store as it was) after the time the cut
// lasts; at the trip's end it has uplinkd send what it holds, then stops
// everything.
#ifndef FLEET_BOXES_H
#define FLEET_BOXES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace fleet {

// Seconds a box has after its trip's end to send what it holds (box-sim's
// grace for fleet-box).
const int kBoxGraceS = 20;

struct BoxPlan {
    std::vector<std::string> scenarios;
    std::vector<std::string> brokers;  // HOST:PORT as the boxes reach them
    std::vector<std::string> services;  // "telkd", "morad"
    std::string prefix = "telematics";
    std::string tag;                    // the run's, in box names
    std::string bin;                    // the kit's programs
    std::string fleet_box;              // the in-box supervisor
    double speed = 1;
    unsigned seed = 1;
    double reconnect_max = 30;          // seconds
    std::string compress = "none";
    std::string ca, cert, key, user, password_file;
};

// A scenario moved for box n: its start later by n times 97 s, its route's
// points moved by a few hundred metres, its file names made absolute. The
// TOML text; false with error when the scenario cannot be read.
bool shifted_scenario(const std::string& path, int n, std::string& text, std::string& error);

class Boxes {
public:
    ~Boxes();
    // Writes every box's folder under dir; false with error set.
    bool prepare(const BoxPlan& plan, int count, const std::string& dir, std::string& error);
    // Starts box i (in namespace ns when not empty).
    bool start(int i, const std::string& ns, std::string& error);
    std::string name(int i) const;
    int count() const { return static_cast<int>(boxes_.size()); }
    // Box i's uplinkd killed at once; started again after off_s seconds.
    bool power_cut(int i, double off_s);
    // Boxes whose box-sim still runs (reaps those that ended).
    int running();
    // Asks every box to end (its trip ends early); waits up to grace_ms.
    void stop_all(int grace_ms);
    // Box i's last status as fleet-box kept it at the trip's end ("" when
    // there is none).
    std::string final_status(int i) const;
    // Each box's uplinkd (-1 when none runs) and its CPU time so far.
    std::vector<std::pair<pid_t, double>> uplinkd_cpu() const;
    // uplinkd's resident memory summed over the boxes.
    long uplinkd_rss_kb() const;

private:
    struct Box {
        std::string dir, name, scenario;
        unsigned seed = 1;
        pid_t pid = -1;
    };
    pid_t uplinkd_pid(int i) const;

    BoxPlan plan_;
    std::vector<Box> boxes_;
};

}  // namespace fleet

#endif
