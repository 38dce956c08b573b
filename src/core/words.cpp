/*
 * Holds fixed lookup tables and one pattern. The transparent std::less<> lets a string_view or
 * literal be looked up without building a std::string. A state or problem code outside the tables
 * has no entry, so a lookup must allow for a miss.
 */
#include "core/words.h"

namespace orvix {

const std::set<std::string, std::less<>> verbs{"restart", "stop", "start"};
const std::map<std::string, std::string, std::less<>> stateWords{
    {"active", "running"}, {"inactive", "stopped"}, {"failed", "failed"}};
const std::set<std::string, std::less<>> dateForms{"eu", "us"};
const std::map<std::string, std::string, std::less<>> problemWords{
    {"node_stopped", "Stopped"},
    {"node_failed", "Node failed"},
    {"crash_loop", "Restarting repeatedly"},
    {"node_restarted", "Restarted"},
    {"oom_killed", "Out of memory"},
    {"disk_full", "Disk almost full"},
    {"disk_missing", "Data disk missing"},
    {"disk_readonly", "Data disk read-only"},
    {"inodes_low", "Few inodes left"},
    {"clock_off", "Clock off"},
    {"clock_unsynced", "Clock not synchronised"},
    {"update_failed", "Update failed"},
    {"node_disabled", "No start after a reboot"},
    {"node_masked", "Node masked"},
    {"unit_missing", "Service missing"},
    {"unit_repaired", "Service repaired"},
    {"unit_repair_failed", "Service repair failed"},
    {"binary_changed", "Node program changed"},
    {"systemd", "Service manager error"},
};
// Anchored at both ends, with no blank allowed: 1.5TB and 500GB match; 1.5 TB, .5TB and 1234567GB
// do not.
const std::regex capacityPattern{R"(^[0-9]{1,6}(\.[0-9]{1,3})?(GB|TB)$)"};

}  // namespace orvix
