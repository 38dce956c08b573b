// Tables fixed before anything runs and only read afterwards.
#pragma once

#include <map>
#include <regex>
#include <set>
#include <string>

namespace orvix {

extern const std::set<std::string, std::less<>> verbs;
extern const std::map<std::string, std::string, std::less<>> stateWords;
extern const std::set<std::string, std::less<>> dateForms;
// Problem codes as the dashboard page words them; app.js holds the same table.
extern const std::map<std::string, std::string, std::less<>> problemWords;
extern const std::regex capacityPattern;

}  // namespace orvix
