/*
 * Constant word tables, searchable by string_view without building a string, and a capacity
 * pattern.
 */
#include "tables.h"

namespace orvix {

const std::set<std::string, std::less<>> verbs{"restart", "stop", "start"};
const std::map<std::string, std::string, std::less<>> stateWords{
    {"active", "running"}, {"inactive", "stopped"}, {"failed", "failed"}};
const std::set<std::string, std::less<>> dateForms{"eu", "us"};
// Matches 1.5TB, but not 1.5 TB, .5TB or 1.5tb.
const std::regex capacityPattern{R"(^[0-9]{1,6}(\.[0-9]{1,3})?(GB|TB)$)"};

}  // namespace orvix
