// SPDX-License-Identifier: MIT
// uplinkd as users run it, against Debian's mosquitto, with the simulated
// GPS receiver as its source: the command line and its mistakes, the ready
// line and --status, records dated by the receiver while the system clock
// is not synchronised, SIGKILL at random moments (no committed record
// missing, no number used twice), SIGTERM's last commit, and the morad
// hook's flush.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>

#include "broker.h"
#include "child_process.h"
#include "command_output.h"
#include "notify_listener.h"

using namespace uplinkd_test;

namespace {

const std::string kLog = std::string(TELK_DATA_DIR) + "/nmea/ublox-zed-f9p-nmea.log";

class UplinkdDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        if (!shell("command -v mosquitto >/dev/null"))
            GTEST_SKIP() << "mosquitto not installed";
    }

    // A configuration in the test's folder; extra is appended as it is.
    std::string config(int port, const std::string& extra = "", const std::string& gps = "") {
        const std::string path = dir_.path() + "/uplinkd.toml";
        std::ofstream(path) << "[box]\nid = \"box7\"\n"
                            << "[mqtt]\nbrokers = [\"127.0.0.1:" << port << "\"]\nreconnect_min = 0.2\n"
                            << "reconnect_max = 1.0\n"
                            << "[store]\ndir = \"" << dir_.path() << "/store\"\ncommit_interval = 0.2\n"
                            << "[status]\nsocket = \"" << dir_.path() << "/uplinkd.sock\"\n"
                            << "[position]\ndevice = \"" << gps << "\"\nparked_every = 0.1\n"
                            << "[platform]\nsocket = \"\"\n"
                            << (bus_.empty() ? "[bus]\nenabled = false\n" : bus_) << extra;
        return path;
    }

    // The simulated receiver behind a link in the test's folder.
    std::string start_gps() {
        if (!std::filesystem::exists(kLog))
            return {};
        const std::string link = dir_.path() + "/gps0";
        gps_ = std::make_unique<ChildProcess>("gps-sim", std::vector<std::string>{"--replay", kLog, "--loop",
                                                                                  "--speed", "4", "--link", link});
        return gps_->wait_stdout_lines(1, 20000) ? link : std::string();
    }

    std::unique_ptr<ChildProcess> start(const std::string& conf) {
        auto d = std::make_unique<ChildProcess>("uplinkd", std::vector<std::string>{"--config", conf});
        EXPECT_TRUE(d->wait_stdout("uplinkd serving\n", 20000)) << d->err_text();
        return d;
    }

    nlohmann::json status(const std::string& conf) {
        const std::string out = command_output(std::string(TELK_BIN_DIR) + "/uplinkd --status --config " + conf);
        return nlohmann::json::parse(out, nullptr, false);
    }

    // mosquitto, the simulated receiver and a collector, for the tests that
    // run the daemon with its position source.
    void bring_up() {
        broker_ = std::make_unique<Broker>(dir_.path());
        ASSERT_TRUE(broker_->start());
        gps_path_ = start_gps();
        if (gps_path_.empty())
            GTEST_SKIP() << "no recordings in " << TELK_DATA_DIR;
        collector_ = std::make_unique<Collector>(broker_->port());
    }

    template <typename Pred>
    bool eventually_status(const std::string& conf, Pred pred, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const auto s = status(conf);
            if (s.is_object() && pred(s))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    TempDir dir_;
    std::string bus_;  // the [bus] table; empty: no bus
    std::unique_ptr<ChildProcess> gps_;
    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Collector> collector_;
    std::string gps_path_;
};

TEST_F(UplinkdDaemon, CommandLineMistakesAreReportedWithTheirPlace) {
    struct Case {
        const char* text;
        const char* expect;
    };
    const Case cases[] = {
        {"[mqtt]\nbrokers = [\"nohost\"]\n", ":2: "},
        {"[mqtt]\ncompress = \"gzip\"\n", "compress is"},
        {"[store]\ncommit_intervall = 1.0\n", "commit_intervall"},
        {"[mqtt]\ncert = \"/c.pem\"\n", "key"},
        {"[[signal]]\nname = \"NoSuchSignal\"\nevery = 1.0\n", "NoSuchSignal"},
        {"[[event]]\nname = \"sneeze\"\nbefore = 1.0\n", "sneeze"},
        {"[[signal]]\npid = 0x00\nevery = 1.0\n", ":2: signal.pid: the signals library does not decode OBD-II PID 0x00"},
        {"[[signal]]\npid = 0x0C\non_change = true\n", "needs every"},
        {"[[signal]]\npid = 0x0C\nevery = 1.0\n[[signal]]\npid = 12\nevery = 2.0\n", ":5: signal.pid: OBD-II PID 0x0C is planned twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir_.path() + "/bad.toml";
        std::ofstream(path) << c.text;
        ChildProcess check("uplinkd", {"--check", "--config", path});
        EXPECT_EQ(check.wait_exit(20000), 1);
        EXPECT_NE(check.err_text().find(c.expect), std::string::npos) << check.err_text();
    }
    ChildProcess bad("uplinkd", {"--broker", "no-port"});
    EXPECT_EQ(bad.wait_exit(20000), 2);
    ChildProcess help("uplinkd", {"--help"});
    EXPECT_EQ(help.wait_exit(20000), 0);
}

TEST_F(UplinkdDaemon, ReceiverDatesRecordsWhileTheClockIsNotSynchronised) {
    bring_up();
    if (IsSkipped() || HasFatalFailure())
        return;
    Broker& broker = *broker_;
    Collector& collector = *collector_;
    const std::string conf = config(broker.port(), "[time]\nsynchronized_command = [\"false\"]\n", gps_path_);
    auto d = start(conf);
    ASSERT_TRUE(collector.wait([](const auto& r) { return r.size() >= 5; }, std::chrono::seconds(60)))
        << d->err_text();
    for (const auto& r : collector.records()) {
        // The replayed log is of April 2019: any other date came from the
        // system clock.
        EXPECT_EQ(r.t.substr(0, 10), "2019-04-12") << r.seq;
    }
    const auto s = status(conf);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s.value("box", ""), "box7");
    EXPECT_TRUE(s.value("connected", false));
    EXPECT_EQ(s.value("time", ""), "receiver");
    EXPECT_GT(s.value("last_acked", 0), 0);
    for (const char* key : {"backlog", "dropped", "commits_per_hour", "broker", "last_seq"})
        EXPECT_TRUE(s.contains(key)) << key;
    const auto statuses = collector.statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(statuses.front().find("\"online\""), std::string::npos);
}

// Kills the daemon at random moments while the broker is away part of the
// time; afterwards every number up to the last committed one arrives, and
// a number always stands for the same record.
TEST_F(UplinkdDaemon, KilledAtRandomNothingCommittedIsLostAndNoNumberReused) {
    bring_up();
    if (IsSkipped() || HasFatalFailure())
        return;
    Broker& broker = *broker_;
    Collector& collector = *collector_;
    const std::string conf = config(broker.port(), "", gps_path_);
    std::mt19937 random(std::random_device{}());
    for (int cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        auto d = start(conf);
        if (cycle == 1)
            broker.stop();  // a backlog builds up that the kill must not lose
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + random() % 2000));
        d->signal(SIGKILL);
        d->wait_exit(10000);
        if (cycle == 1) {
            ASSERT_TRUE(broker.start());
        }
    }
    // A last run that ends cleanly, and sends everything.
    auto d = start(conf);
    ASSERT_TRUE(eventually_status(conf, [](const nlohmann::json& s) {
        return s.value("connected", false) && s["backlog"].value("records", -1) == 0 && s.value("last_seq", 0) > 0;
    }));
    const int64_t last = status(conf).value("last_seq", int64_t(0));
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait_exit(20000), 0) << d->err_text();
    ASSERT_TRUE(collector.wait([&](const auto& r) { return Collector::complete(r, 1, last); },
                               std::chrono::seconds(60)));
    std::map<int64_t, std::string> first;
    for (const auto& r : collector.records()) {
        const std::string what = r.t + r.values.dump();
        const auto it = first.emplace(r.seq, what).first;
        EXPECT_EQ(it->second, what) << "number " << r.seq << " used twice";
    }
}

// The morad hook: with commits an interval apart that a shutdown does not
// wait for, the hook has the records committed and sent at once.
TEST_F(UplinkdDaemon, HookCommitsAndSendsAtOnce) {
    bring_up();
    if (IsSkipped() || HasFatalFailure())
        return;
    Broker& broker = *broker_;
    Collector& collector = *collector_;
    std::string conf = config(broker.port(), "", gps_path_);
    // The interval far beyond the test's time: only the hook commits.
    shell("sed -i 's/^commit_interval = .*/commit_interval = 3000.0/' " + conf);
    auto d = start(conf);
    ASSERT_TRUE(eventually_status(conf, [](const nlohmann::json& s) {
        return s.value("connected", false) && s["backlog"].value("records", 0) >= 3;
    }));
    EXPECT_TRUE(collector.records().empty()) << "sent before any commit";
    const std::string hook = std::string(UPLINKD_HOOK);
    const int rc = std::system(("UPLINKD=" + std::string(TELK_BIN_DIR) + "/uplinkd UPLINKD_CONFIG=" + conf +
                                " UPLINKD_FLUSH_SECONDS=20 " + hook + " reboot")
                                   .c_str());
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(collector.wait([](const auto& r) { return r.size() >= 3 && Collector::complete(r, 1, 3); },
                               std::chrono::seconds(30)));
}

// SIGTERM (a box's shutdown): the last commit goes to the broker before
// the exit, while it answers, instead of waiting for the next start.
TEST_F(UplinkdDaemon, StopSendsWhatTheLastCommitAdded) {
    bring_up();
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string conf = config(broker_->port(), "", gps_path_);
    // The interval far beyond the test's time: only the stop commits.
    shell("sed -i 's/^commit_interval = .*/commit_interval = 3000.0/' " + conf);
    auto d = start(conf);
    ASSERT_TRUE(eventually_status(conf, [](const nlohmann::json& s) {
        return s.value("connected", false) && s["backlog"].value("records", 0) >= 3;
    }));
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait_exit(20000), 0) << d->err_text();
    EXPECT_TRUE(collector_->wait([](const auto& r) { return r.size() >= 3 && Collector::complete(r, 1, 3); },
                                 std::chrono::seconds(5)))
        << d->err_text();
    EXPECT_NE(d->err_text().find("stopped; 0 records kept"), std::string::npos) << d->err_text();
}

}  // namespace

namespace {

// SIGHUP reads the plan again: a position period too long to see becomes
// a short one; a broken file leaves the plan before in force.
TEST_F(UplinkdDaemon, ReloadTakesTheNewPlanAndKeepsTheOldOneOnAMistake) {
    bring_up();
    if (IsSkipped() || HasFatalFailure())
        return;
    std::string conf = config(broker_->port(), "", gps_path_);
    shell("sed -i 's/^parked_every = .*/parked_every = 3000.0/' " + conf);
    auto d = start(conf);
    ASSERT_TRUE(collector_->wait([](const auto& r) { return r.size() >= 1; }, std::chrono::seconds(60)));
    const std::string good = conf + ".good";
    shell("cp " + conf + " " + good);
    std::ofstream(conf, std::ios::app) << "[position]\nnot_a_key = 1\n";
    d->signal(SIGHUP);
    EXPECT_TRUE(d->wait_stderr("not reloaded", 20000)) << d->err_text();
    shell("sed 's/^parked_every = .*/parked_every = 0.1/' " + good + " > " + conf);
    d->signal(SIGHUP);
    EXPECT_TRUE(d->wait_stderr("configuration reloaded", 20000)) << d->err_text();
    EXPECT_TRUE(collector_->wait([](const auto& r) { return r.size() >= 4; }, std::chrono::seconds(60)))
        << "the new period did not take";
    d->signal(SIGTERM);
    EXPECT_EQ(d->wait_exit(20000), 0);
}

}  // namespace

namespace {

// The service manager hears readiness (once the store is open), a reload,
// the watchdog's keep-alive and the stop.
TEST_F(UplinkdDaemon, ServiceManagerNotices) {
    const std::string path = dir_.path() + "/notify";
    NotifyListener listener(path);
    ASSERT_TRUE(listener.bound());
    const std::string conf = config(free_port());
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "600000", 1);
    auto d = start(conf);
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    auto wait_for = [&](const std::string& what) {
        for (int i = 0; i < 50; ++i) {
            const std::string m = listener.next();
            if (m.empty())
                return false;
            if (m.find(what) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(wait_for("READY=1"));
    EXPECT_TRUE(wait_for("WATCHDOG=1"));
    d->signal(SIGHUP);
    EXPECT_TRUE(wait_for("RELOADING=1"));
    EXPECT_TRUE(wait_for("READY=1"));
    d->signal(SIGTERM);
    EXPECT_TRUE(wait_for("STOPPING=1"));
    EXPECT_EQ(d->wait_exit(20000), 0) << d->err_text();
}

}  // namespace

namespace {

// The plan's OBD-II PIDs against the simulated controller's responder,
// which answers 0x00, 0x05, 0x0C and 0x0D: on a plain CAN channel of the
// device uplinkd opens itself (frames to 0x7DF) and through telkd with the
// channel in OBD-II mode (the library's OBD-II messages). The values reach
// the broker under their names; a PID nobody answers makes no record, one
// log line, and fewer and fewer requests.
struct Obd2Case {
    const char* name;
    bool telkd;
};

class UplinkdObd2 : public UplinkdDaemon, public ::testing::WithParamInterface<Obd2Case> {};

TEST_P(UplinkdObd2, PidsReachTheBrokerAtTheirPace) {
    broker_ = std::make_unique<Broker>(dir_.path());
    ASSERT_TRUE(broker_->start());
    collector_ = std::make_unique<Collector>(broker_->port());
    const std::string link = dir_.path() + "/telk0", endpoint = dir_.path() + "/telkd.sock";
    ChildProcess sim("telk-sim", {"--print", "--link", link});
    ASSERT_TRUE(sim.wait_stdout_lines(1, 20000)) << sim.err_text();
    std::unique_ptr<ChildProcess> telkd;
    if (GetParam().telkd) {
        std::ofstream(dir_.path() + "/telkd.toml") << "";
        telkd = std::make_unique<ChildProcess>(
            "telkd", std::vector<std::string>{"--config", dir_.path() + "/telkd.toml", "--endpoint", endpoint,
                                              "--can1", "obd2", link});
        ASSERT_TRUE(telkd->wait_stdout("endpoint " + endpoint + "\n", 20000)) << telkd->err_text();
    }
    bus_ = "[bus]\nendpoint = \"" + std::string(GetParam().telkd ? endpoint : "") + "\"\ndevice = \"" +
           (GetParam().telkd ? "" : link) + "\"\nobd2_channel = 1\n";
    // No receiver here: the records are dated by the system clock.
    const std::string conf = config(broker_->port(),
                                    "[time]\nsynchronized_command = [\"true\"]\n"
                                    "[[signal]]\npid = 0x0C\nevery = 0.5\n"
                                    "[[signal]]\npid = 0x0D\nas = \"obd.speed\"\nevery = 0.5\n"
                                    "[[signal]]\npid = 0x04\nevery = 0.5\n");
    auto d = start(conf);
    const std::string rpm = "Vehicle.Powertrain.CombustionEngine.Speed";
    auto count = [&](const std::vector<Received>& r, const std::string& key) {
        return std::count_if(r.begin(), r.end(), [&](const Received& x) { return x.values.contains(key); });
    };
    // Output read meanwhile, so that neither child blocks on a full pipe.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(collector_->records(), rpm) < 12 && std::chrono::steady_clock::now() < until) {
        sim.wait_stdout("\x01", 100);
        d->wait_stderr("\x01", 100);
    }
    const auto records = collector_->records();
    ASSERT_GE(count(records, rpm), 12) << d->err_text();
    EXPECT_GE(count(records, "obd.speed"), 1);
    EXPECT_EQ(count(records, "Vehicle.OBD.EngineLoad"), 0);
    for (const Received& r : records)
        if (r.values.contains(rpm)) {
            EXPECT_EQ(r.kind, "signals");
            EXPECT_GT(r.values[rpm].get<double>(), 0);
        }
    const std::string& log = d->err_text();
    const std::string silent = "OBD-II PID 0x04 (Vehicle.OBD.EngineLoad) does not answer";
    EXPECT_NE(log.find(silent), std::string::npos) << log;
    EXPECT_EQ(log.find(silent), log.rfind(silent)) << "logged more than once:\n" << log;
    EXPECT_EQ(log.find("0x0C (" + rpm + ") does not answer"), std::string::npos) << log;
    if (GetParam().telkd)
        return;
    // The requests as the controller saw them: a period apart at least
    // while answered, farther and farther apart while not.
    std::map<int, std::vector<double>> asked;
    const std::regex request(R"(\((\d+\.\d+)\) can1 7DF#0201([0-9A-F]{2}))");
    for (const std::string& line : sim.out_lines()) {
        std::smatch m;
        if (std::regex_search(line, m, request))
            asked[std::stoi(m[2], nullptr, 16)].push_back(std::stod(m[1]));
    }
    ASSERT_GE(asked[0x0C].size(), 8u) << sim.out_text();
    for (size_t i = 1; i < asked[0x0C].size(); ++i)
        EXPECT_GE(asked[0x0C][i] - asked[0x0C][i - 1], 0.45) << i;
    const auto& silent_asks = asked[0x04];
    ASSERT_GE(silent_asks.size(), 3u);
    EXPECT_LT(silent_asks.size(), asked[0x0C].size() / 2);
    for (size_t i = 2; i < silent_asks.size(); ++i)
        EXPECT_GT(silent_asks[i] - silent_asks[i - 1], silent_asks[i - 1] - silent_asks[i - 2]) << i;
}

INSTANTIATE_TEST_SUITE_P(Links, UplinkdObd2,
                         ::testing::Values(Obd2Case{"device_can", false}, Obd2Case{"telkd_obd2", true}),
                         [](const ::testing::TestParamInfo<Obd2Case>& i) { return std::string(i.param.name); });

}  // namespace
