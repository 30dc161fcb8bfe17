// SPDX-License-Identifier: MIT
// box-sim: whole trips of the shipped scenarios with a program of the box on
// all three libraries at the box's own device paths (the bus's vehicle
// speed and the receiver's speed over ground agree, the position moves by
// the distance driven, trouble codes and notices come at their times), the
// same seed giving the same run, and scenario mistakes with their lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "command_output.h"
#include "mora_line.h"
#include "report.h"
#include "route.h"
#include "scenario.h"

namespace {

const std::string kBoxSim = std::string(TELK_BIN_DIR) + "/box-sim";
const std::string kProbe = std::string(TELK_BIN_DIR) + "/box_probe";
const std::string kScenarios = BOX_SCENARIOS;

// Splits an NMEA sentence into its fields (the checksum left on the last).
std::vector<std::string> fields(const std::string& sentence) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t comma = sentence.find(',', from);
        out.push_back(sentence.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

double angle(const std::string& value, const std::string& hemisphere) {
    double v = std::atof(value.c_str());
    double degrees = std::floor(v / 100) + std::fmod(v, 100) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -degrees : degrees;
}

// What the probe saw in one trip, with each line placed at the scenario
// time of the receiver's last RMC before it.
struct Trip {
    struct Fix {
        double t;
        bool valid;
        boxsim::LatLon at;
        double kmh;
        size_t line;  // index into `lines`
    };
    struct Seen {
        double t;
        std::string what;
    };
    std::vector<std::string> lines;
    std::vector<Fix> fixes;
    std::vector<std::pair<size_t, double>> bus;  // line index, km/h
    std::vector<Seen> dm1, notices;
    std::vector<std::string> nmea;
    int status = -1;
};

// The trips need the test's own lock folders (the platform library's lock
// names are machine-wide).
#define SKIP_WITHOUT_LOCK_FOLDERS()                                                   \
    if (!mora_test::in_private_namespace())                                          \
    GTEST_SKIP() << "no private lock folders: " << mora_test::namespace_problem()

Trip run_trip(const std::string& scenario_file, const std::vector<std::string>& extra = {}) {
    boxsim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(boxsim::read_scenario(scenario_file, &scenario, &error)) << error;
    std::vector<std::string> args = {kBoxSim, scenario_file, "--speed", "20", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--run", kProbe});
    ChildProgram box(args);
    Trip trip;
    trip.lines = box.rest();
    trip.status = box.wait();
    const double start_of_day = double(scenario.start_utc_ms % 86400000) / 1000;
    double now = -1;
    for (size_t i = 0; i < trip.lines.size(); ++i) {
        const std::string& l = trip.lines[i];
        if (l.compare(0, 5, "nmea ") == 0) {
            trip.nmea.push_back(l.substr(5));
            if (l.compare(5, 7, "$GPRMC,") != 0)
                continue;
            std::vector<std::string> f = fields(l.substr(5));
            const double tod = std::atof(f[1].substr(0, 2).c_str()) * 3600 + std::atof(f[1].substr(2, 2).c_str()) * 60 +
                               std::atof(f[1].substr(4).c_str());
            now = tod - start_of_day;
            trip.fixes.push_back({now, f[2] == "A", {angle(f[3], f[4]), angle(f[5], f[6])},
                                  std::atof(f[7].c_str()) * 1.852, i});
        } else if (l.compare(0, 4, "bus ") == 0) {
            trip.bus.push_back({i, std::atof(l.c_str() + 4)});
        } else if (l.compare(0, 4, "dm1 ") == 0) {
            trip.dm1.push_back({now, l.substr(4)});
        } else if (l.compare(0, 7, "notice ") == 0) {
            trip.notices.push_back({now, l.substr(7)});
        }
    }
    return trip;
}

// The time of the first event `what` seen at or after `after`, or -1.
double first_seen(const std::vector<Trip::Seen>& seen, const std::string& what, double after = -1) {
    for (const Trip::Seen& s : seen)
        if (s.what == what && s.t >= after)
            return s.t;
    return -1;
}

TEST(BoxSim, DeliveryTripAgreesOnEveryDeviceAndEndsWithThePowerOffNotice) {
    SKIP_WITHOUT_LOCK_FOLDERS();
    const std::string file = kScenarios + "/delivery.toml";
    boxsim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(boxsim::read_scenario(file, &scenario, &error)) << error;
    Trip trip = run_trip(file);
    EXPECT_EQ(trip.status, 0) << "the probe ends well at the trip's end";
    ASSERT_GT(trip.fixes.size(), 150u) << "about one epoch a second of a 215 s trip";

    // Speed over ground and the bus's vehicle speed: each fix's speed is
    // among the bus values around it (the two lines are not in step to the
    // millisecond, so two epochs either side) while the ignition is on.
    // The bus is silent once the ignition is off.
    for (size_t i = 0; i < trip.fixes.size() && scenario.ignition_at(trip.fixes[i].t + 2); ++i) {
        const size_t from = trip.fixes[i >= 2 ? i - 2 : 0].line;
        const size_t to = i + 2 < trip.fixes.size() ? trip.fixes[i + 2].line : trip.lines.size();
        bool agrees = false;
        for (const auto& b : trip.bus)
            agrees = agrees || (b.first > from && b.first < to && std::fabs(b.second - trip.fixes[i].kmh) < 0.01);
        EXPECT_TRUE(agrees) << "at " << trip.fixes[i].t << " s the receiver says " << trip.fixes[i].kmh << " km/h";
        EXPECT_NEAR(trip.fixes[i].kmh, scenario.vehicle_speed.at(trip.fixes[i].t), 0.01) << trip.fixes[i].t;
    }

    // The position moves by the distance driven: fix to fix as far as the
    // speed over ground carries it, and it ends where the route does after
    // the whole distance.
    double moved = 0, driven = 0;
    for (size_t i = 1; i < trip.fixes.size(); ++i) {
        const Trip::Fix& a = trip.fixes[i - 1];
        const Trip::Fix& b = trip.fixes[i];
        moved += boxsim::distance_m(a.at, b.at);
        driven += (a.kmh + b.kmh) / 2 / 3.6 * (b.t - a.t);
    }
    EXPECT_GT(driven, 1500);
    EXPECT_NEAR(moved, driven, driven * 0.01) << "fixes a second apart cut the route's corners by a few metres only";
    double whole = 0;
    for (double t = 0; t < scenario.duration; t += 0.1)
        whole += (scenario.vehicle_speed.at(t) + scenario.vehicle_speed.at(t + 0.1)) / 2 / 3.6 * 0.1;
    double course;
    const boxsim::LatLon end = boxsim::Route(scenario.route).at(whole, &course);
    EXPECT_LT(boxsim::distance_m(trip.fixes.back().at, end), 3.0);

    // The trouble code comes and goes at its times (the bus reports DM1
    // once a second).
    const boxsim::TroubleCodeSpan& code = scenario.trouble_codes.at(0);
    const double on = first_seen(trip.dm1, "110:0");
    EXPECT_GE(on, code.active.from - 1);
    EXPECT_LE(on, code.active.from + 2);
    const double off = first_seen(trip.dm1, "none", on);
    EXPECT_GE(off, code.active.until - 1);
    EXPECT_LE(off, code.active.until + 2);

    // The power-off notice comes once the ignition goes off, not before.
    const double ignition_off = scenario.ignition.back().at;
    ASSERT_FALSE(scenario.ignition.back().on);
    const double notice = first_seen(trip.notices, "ignition-off");
    EXPECT_GE(notice, ignition_off - 1);
    EXPECT_LE(notice, ignition_off + 2);
}

// The tunnel: no fix inside it, the trouble code on in it; the same seed
// gives the same receiver stream, another seed other satellite noise.
TEST(BoxSim, TunnelLosesTheFixAndTheSameSeedGivesTheSameRun) {
    SKIP_WITHOUT_LOCK_FOLDERS();
    const std::string file = kScenarios + "/tunnel.toml";
    Trip a = run_trip(file, {"--seed", "7"});
    Trip b = run_trip(file, {"--seed", "7"});
    Trip c = run_trip(file, {"--seed", "8"});
    EXPECT_EQ(a.status, 0);
    for (const Trip::Fix& f : a.fixes)
        EXPECT_EQ(f.valid, f.t < 40 || f.t >= 70) << "at " << f.t << " s";
    const double on = first_seen(a.dm1, "100:1");
    EXPECT_GE(on, 49);
    EXPECT_LE(on, 52);

    // The streams from the first epoch all three runs saw (the program
    // takes a moment to open the receiver). The garbage at 75 s may cost
    // the sentence it hits, the same in every run.
    auto from = [](const Trip& t, const std::string& first) {
        std::vector<std::string> rest;
        bool on = false;
        for (const std::string& s : t.nmea)
            if ((on = on || s.compare(0, first.size(), first) == 0))
                rest.push_back(s);
        return rest;
    };
    std::string first = "$GPGGA,141220.00";
    EXPECT_EQ(from(a, first), from(b, first));
    EXPECT_GT(from(a, first).size(), 500u);
    EXPECT_NE(from(a, first), from(c, first)) << "the satellites' signal strength comes from the seed";
}

// The cold start: the supply falls below the low-voltage threshold while
// the starter turns (the system controller's low-voltage notice), the
// receiver finds its first fix late.
TEST(BoxSim, ColdStartSagsBelowTheLowVoltageThreshold) {
    SKIP_WITHOUT_LOCK_FOLDERS();
    Trip trip = run_trip(kScenarios + "/cold-start.toml");
    EXPECT_EQ(trip.status, 0);
    const double notice = first_seen(trip.notices, "low-voltage");
    EXPECT_GE(notice, 4);
    EXPECT_LE(notice, 8);
    EXPECT_LT(first_seen(trip.notices, "ignition-off"), 0) << "the ignition was off at the start: no notice";
    for (const Trip::Fix& f : trip.fixes)
        EXPECT_EQ(f.valid, f.t >= 32) << f.t;
}

// The platform service on the box: morad, its shutdown command a recorder,
// shuts the box down at the ignition-off of the delivery trip.
TEST(BoxSim, MoradShutsDownAtTheIgnitionOff) {
    SKIP_WITHOUT_LOCK_FOLDERS();
    char folder[] = "/tmp/box-sim-morad.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    ASSERT_EQ(::mkdir((dir + "/morad.d").c_str(), 0755), 0);
    const std::string recorder = dir + "/poweroff", log = dir + "/log", config = dir + "/morad.toml";
    FILE* f = std::fopen(recorder.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\necho \"poweroff: $MORAD_REASON $(date +%%s.%%N)\" >> %s\n", log.c_str());
    std::fclose(f);
    ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
    f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "[shutdown]\nhooks = \"%s/morad.d\"\ncommand = [\"%s\"]\n[clock]\nenabled = false\n"
                    "[socket]\npath = \"%s/morad.sock\"\n",
                 dir.c_str(), recorder.c_str(), dir.c_str());
    std::fclose(f);

    boxsim::Scenario scenario;
    std::string error;
    const std::string file = kScenarios + "/delivery.toml";
    ASSERT_TRUE(boxsim::read_scenario(file, &scenario, &error)) << error;
    struct timespec start;
    ::clock_gettime(CLOCK_REALTIME, &start);
    ChildProgram box({kBoxSim, file, "--speed", "20", "-q", "--run", std::string(TELK_BIN_DIR) + "/morad",
                      "--config", config});
    box.rest();
    EXPECT_EQ(box.wait(), 0) << "morad stops cleanly at the trip's end";

    std::vector<std::string> lines;
    f = std::fopen(log.c_str(), "r");
    ASSERT_NE(f, nullptr) << "the shutdown command never ran";
    char line[256];
    while (std::fgets(line, sizeof line, f))
        lines.push_back(line);
    std::fclose(f);
    ASSERT_EQ(lines.size(), 1u);
    char reason[64];
    double when = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "poweroff: %63s %lf", reason, &when), 2) << lines[0];
    EXPECT_STREQ(reason, "ignition-off");
    // The trip's clock starts once morad has been started: no earlier than
    // the ignition-off at 20 times the pace.
    const double trip_time = (when - (start.tv_sec + start.tv_nsec / 1e9)) * 20;
    EXPECT_GE(trip_time, scenario.ignition.back().at);
    EXPECT_LE(trip_time, scenario.duration + 20) << "within a second of the wall clock after the trip";
    command_output("rm -rf '" + dir + "'");
}

// A device unplugged and plugged in again is a new pseudo-terminal, at the
// same fixed path for the program; the events show on standard error as
// they happen.
TEST(BoxSim, ADevicePluggedInAgainIsAtItsPathAgain) {
    const std::string file = ::testing::TempDir() + "/box-sim-unplug.toml";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[trip]\nduration = 40\n[receiver]\nroute = [{ lat = 1, lon = 1 }, { lat = 1.01, lon = 1 }]\n"
               "[faults]\nunplug = [{ at = 5, until = 10, device = \"receiver\" }]\n"
               "reboot = [{ at = 12, device = \"system\" }]\n",
               f);
    std::fclose(f);
    const std::string script =
        "a=$(stat -c %t:%T /dev/ttyS2); sleep 1.5; b=$(stat -c %t:%T /dev/ttyS2); "
        "[ \"$a\" != \"$b\" ] && echo new terminal; stty -F /dev/ttyS2 9600 raw -echo; "
        "timeout 5 head -n 60 /dev/ttyS2 | grep -q '^.GPGGA,' && echo sentences";
    const std::string out =
        command_output("'" + kBoxSim + "' '" + file + "' --speed 10 --run sh -c \"" + script + "\" 2>&1; echo status $?");
    EXPECT_NE(out.find("new terminal\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sentences\n"), std::string::npos) << "the receiver at its path again\n" << out;
    EXPECT_NE(out.find("    5.0 s  receiver unplugged\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   10.0 s  receiver plugged in again\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   12.0 s  system reboots\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("box-sim: receiver is not"), std::string::npos) << out;
    EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
}

// Recorded traffic instead of the scenario's values: a candump log as the
// bus's traffic and an NMEA log as the receiver's, at the trip's pace; a
// GPX track as the route.
TEST(BoxSim, RecordedLogsReplayOnTheTripsClock) {
    SKIP_WITHOUT_LOCK_FOLDERS();
    const std::string dir = ::testing::TempDir();
    auto write = [](const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    std::string candump, nmea;
    for (int s = 0; s < 30; ++s) {
        // CCVS1 from the engine: 0x1A00 / 256 = 26 km/h.
        candump += "(" + std::to_string(1700000000 + s) + ".000000) can0 18FEF100#FF001AFFFFFFFFFF\n";
        char rmc[96];
        std::snprintf(rmc, sizeof rmc, "GPRMC,0800%02d.00,A,4807.03800,N,01131.00000,E,14.039,90.0,020326,,,A", s);
        nmea += gpssim::sentence(rmc);
    }
    write(dir + "/box-sim-replay.log", candump);
    write(dir + "/box-sim-replay.nmea", nmea);
    write(dir + "/box-sim-replay.toml",
          "[trip]\nduration = 32\n[vehicle]\ncandump = \"box-sim-replay.log\"\n"
          "[receiver]\nnmea = \"box-sim-replay.nmea\"\n");
    Trip trip = run_trip(dir + "/box-sim-replay.toml");
    EXPECT_EQ(trip.status, 0);
    ASSERT_GT(trip.fixes.size(), 4u) << "the log's epochs, a second apart on the trip's clock";
    for (const Trip::Fix& f : trip.fixes)
        EXPECT_NEAR(f.kmh, 26.0, 0.01);
    ASSERT_FALSE(trip.bus.empty()) << "the candump log's frames on the bus";
    for (const auto& b : trip.bus)
        EXPECT_NEAR(b.second, 26.0, 0.01);

    write(dir + "/box-sim-route.gpx",
          "<gpx><trk><trkseg><trkpt lat=\"48.1\" lon=\"11.5\"/><trkpt lat='48.2' lon='11.6'>"
          "</trkpt></trkseg></trk></gpx>\n");
    boxsim::Scenario s;
    std::string error;
    ASSERT_TRUE(boxsim::read_scenario_text("[trip]\nduration = 5\n[receiver]\ngpx = \"box-sim-route.gpx\"\n",
                                           dir + "/route.toml", &s, &error))
        << error;
    ASSERT_EQ(s.route.size(), 2u);
    EXPECT_DOUBLE_EQ(s.route[1].latitude, 48.2);
    EXPECT_DOUBLE_EQ(s.route[1].longitude, 11.6);
}

// A folder of the test's own, removed at the end.
struct Folder {
    Folder() {
        char name[] = "/tmp/box-sim-test.XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~Folder() {
        if (!path.empty())
            command_output("rm -rf '" + path + "'");
    }
    // Writes `text` to the file `name` in the folder; returns its path.
    std::string file(const std::string& name, const std::string& text) const {
        std::ofstream(path + "/" + name) << text;
        return path + "/" + name;
    }
    std::string path;
};

const char kShortTrip[] = "[trip]\nduration = 2\n[supply]\nignition = [{ at = 1, on = false }]\n";

// The trip's end is the end box-sim asks for: a command that ends on its
// SIGTERM ends well; any other end is the command's own status.
TEST(BoxSim, ExitsWithTheCommandsStatusAndZeroOnItsOwnSigterm) {
    Folder dir;
    const std::string trip = dir.file("short.toml", kShortTrip);
    // A command that takes a second to finish after its SIGTERM.
    const char* slow = "trap 'sleep 1; exit 7' TERM; while :; do sleep 0.1; done";
    const struct {
        const char* script;
        const char* grace;  // --grace, or null for the default (5 s)
        int status;
    } cases[] = {
        {"exec sleep 100", nullptr, 0},
        {"sleep 100 & trap 'kill $!; exit 5' TERM; wait", nullptr, 5},
        {"kill -TERM $$", nullptr, 143},  // a SIGTERM that box-sim did not send
        {slow, nullptr, 7},
        {"trap '' TERM; exec sleep 100", "0.2", 128 + SIGKILL},  // killed when its grace ran out
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kBoxSim, trip, "--speed", "10", "-q"};
        if (c.grace)
            args.insert(args.end(), {"--grace", c.grace});
        args.insert(args.end(), {"--run", "/bin/sh", "-c", c.script});
        ChildProgram box(args);
        box.rest();
        EXPECT_EQ(box.wait(), c.status) << c.script << " --grace " << (c.grace ? c.grace : "(default)");
    }
}

// Standard error on the terminal the command draws on: event lines would
// land in the middle of its screen, so they go only where --events says.
TEST(BoxSim, EventsStayOffTheProgramsTerminalUnlessAsked) {
    Folder dir;
    const std::string trip = dir.file("short.toml", kShortTrip), events = dir.path + "/events";
    auto terminal_text = [&](std::vector<std::string> args) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        const std::string slave = ::ptsname(master);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(slave.c_str(), O_RDWR);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Read until the last writer closes the terminal.
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            text.append(buf, size_t(n > 0 ? n : 0));
        ::close(master);
        int w = 0;
        EXPECT_EQ(::waitpid(pid, &w, 0), pid);
        EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << text;
        return text;
    };
    const std::vector<std::string> run = {"--run", "/bin/sh", "-c", "echo Enter your choice:; exec sleep 100"};
    std::vector<std::string> plain = {kBoxSim, trip, "--speed", "10"};
    plain.insert(plain.end(), run.begin(), run.end());
    std::string shown = terminal_text(plain);
    EXPECT_NE(shown.find("Enter your choice:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(" s  ignition off"), std::string::npos) << shown;
    EXPECT_NE(shown.find("--events FILE"), std::string::npos) << "says where the events went\n" << shown;

    std::vector<std::string> logged = {kBoxSim, trip, "--speed", "10", "--events", events};
    logged.insert(logged.end(), run.begin(), run.end());
    shown = terminal_text(logged);
    EXPECT_EQ(shown.find(" s  ignition off"), std::string::npos) << shown;
    std::ifstream in(events);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_NE(written.str().find("box-sim:     1.0 s  ignition off\n"), std::string::npos) << written.str();

    EXPECT_EQ(command_output("'" + kBoxSim + "' '" + trip + "' --events " + dir.path + "/no/such 2>&1; echo $?"),
              "box-sim: --events " + dir.path + "/no/such: No such file or directory\n2\n");
}

TEST(BoxSim, ScenarioMistakesNameTheirLine) {
    const std::string trip = "[trip]\nduration = 100\n";
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[trip]\nduration = 100\nspeed = 3\n", "t.toml:3: unknown key trip.speed"},
        {"[trip]\nstart = 1\nduration = 100\n", "t.toml:2: trip.start must be a string"},
        {"[trip]\nstart = \"yesterday\"\nduration = 100\n", "t.toml:2: trip.start: must be a UTC time"},
        {"[supply]\nvoltage = []\n", "t.toml:1: trip: is missing"},
        {"[vehicle]\nspeed = [\n  { at = 0, kmh = 0 },\n  { at = 20, kmh = 30 },\n  { at = 10, kmh = 50 },\n]\n",
         "t.toml:7: vehicle.speed.at: goes back in time (the one before is at 20 s)"},
        {"[vehicle]\nspeed = [{ at = 0, kmh = 300 }]\n", "t.toml:4: vehicle.speed.kmh must be from 0 to 250"},
        {"[vehicle]\nspeed = [{ at = 120, kmh = 3 }]\n", "t.toml:4: vehicle.speed.at must be from 0 to 100"},
        {"[vehicle]\nspeed = [{ kmh = 3 }]\n", "t.toml:4: vehicle.speed.at: is missing"},
        // A misspelt key is the mistake, not the key it stands for.
        {"[vehicle]\nspeed = [{ at = 1, mph = 3 }]\n", "t.toml:4: unknown key vehicle.speed.mph"},
        {"[trip]\nduraton = 215\n", "t.toml:2: unknown key trip.duraton"},
        {"[tirp]\nduration = 215\n", "t.toml:1: unknown key tirp"},
        {"[faults]\nunplug = [{ at = 1, devise = \"system\" }]\n", "t.toml:4: unknown key faults.unplug.devise"},
        {"[vehicle]\ntrouble_codes = [{ spn = 110, fmi = 40, from = 1 }]\n",
         "t.toml:4: vehicle.trouble_codes.fmi must be from 0 to 31"},
        {"[vehicle]\ncandump = \"no-such.log\"\n", "t.toml:4: vehicle.candump: cannot read"},
        {"[receiver]\nroute = [{ lat = 1, lon = 2 }]\n", "t.toml:4: receiver.route: needs two points"},
        {"[receiver]\nno_fix = [{ from = 30, until = 10 }]\n",
         "t.toml:4: receiver.no_fix.until: goes back in time"},
        {"[receiver]\nantenna = [{ at = 1, state = \"loose\" }]\n", "t.toml:4: receiver.antenna.state: must be"},
        {"[faults]\nreboot = [{ at = 1, device = \"radio\" }]\n", "t.toml:4: faults.reboot.device: must be"},
        {"[motion]\nalarms = [{ at = 1, x = 40000 }]\n", "t.toml:4: motion.alarms.x must be from"},
        {"[trip\n", "t.toml:1: "},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        if (text.compare(0, 6, "[trip]") != 0 && text.compare(0, 5, "[trip") != 0 && text.compare(0, 6, "[tirp]") != 0 &&
            std::string(c.message).find("trip: is missing") == std::string::npos)
            text = trip + text;
        boxsim::Scenario s;
        std::string error;
        EXPECT_FALSE(boxsim::read_scenario_text(text, "t.toml", &s, &error)) << text;
        EXPECT_EQ(error.compare(0, std::strlen(c.message), c.message), 0) << text << "\ngot: " << error;
    }
    // The tool says so and starts nothing.
    const std::string bad = ::testing::TempDir() + "/box-sim-bad.toml";
    FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[trip]\nduration = 10\n[vehicle]\nspeed = [{ at = 5, kmh = 1 }, { at = 2, kmh = 1 }]\n", f);
    std::fclose(f);
    const std::string out = command_output("'" + kBoxSim + "' '" + bad + "' --run /bin/echo started 2>&1; echo status $?");
    EXPECT_EQ(out, "box-sim: " + bad + ":4: vehicle.speed.at: goes back in time (the one before is at 5 s)\nstatus 2\n");
}

}  // namespace
