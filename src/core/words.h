// The program's words as the helper and the pages speak them: the node
// commands, the node's states, the date forms, the problem codes and the
// capacity's pattern. Fixed before anything runs and only read afterwards.
#pragma once

#include <map>
#include <regex>
#include <set>
#include <string>

namespace orvix {

extern const std::set<std::string, std::less<>> verbs;
extern const std::map<std::string, std::string, std::less<>> stateWords;
extern const std::set<std::string, std::less<>> dateForms;
// Problem codes as the dashboard page words them; node.js holds the same table.
extern const std::map<std::string, std::string, std::less<>> problemWords;
extern const std::regex capacityPattern;

}  // namespace orvix
