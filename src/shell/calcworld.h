#pragma once
// The reference world an order calculation runs in, started as a cash
// station starts it: the reference layer, the database engines, the
// catalogue, the order model, the station's cash state, the calculator and
// the usage rules of the script host, over one SQLite reference database.
#include <string>

namespace qv {

// Starts the modules above, opens refDb as the reference database and loads
// the catalogue from it. Answers false with error set when a step fails.
bool StartCalculationWorld(const std::string& refDb, std::string& error);

}  // namespace qv
