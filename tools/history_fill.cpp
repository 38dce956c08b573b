// orvix-history-fill: fills the dashboard's history file with two simulated
// years up to now, so that every span of the History view can be looked at
// at once. A development tool, never part of the product.
//
//   orvix-history-fill [FILE]
//
// FILE defaults to the app's own history file ($XDG_DATA_HOME/orvix-node/
// history.db); samples already there stay.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/history.h"
#include "history_sim.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
    std::cerr << "usage: orvix-history-fill [FILE]\n";
    return 2;
  }
  std::string file = argc == 2 ? argv[1] : orvix::historyFile();
  if (file.empty()) {
    std::cerr << "orvix-history-fill: no data folder (set HOME or XDG_DATA_HOME)\n";
    return 1;
  }
  auto done = orvix::devsim::fillHistory(file, orvix::unixSeconds(), 2, [](double share) {
    std::fprintf(stderr, "\r%3.0f %%", share * 100);
  });
  std::cerr << "\r";
  if (!done.ok()) {
    std::cerr << "orvix-history-fill: " << done.error().text << "\n";
    return 1;
  }
  std::cout << file << "\n";
  return 0;
}
